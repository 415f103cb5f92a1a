// SPDX-License-Identifier: MIT
// makechars-preview DATADIR NAME ANIMATION OUT.png [TWIST [LOD [DISTANCE [HEIGHT]]]]: loads a
// character from DATADIR/NAME.cfg the way the demo does, plays ANIMATION
// (a name such as walk, or its file name walk.kaf) as an action over the idle cycle (the first
// animation), or "motion" for the demo's start: the third, fourth and fifth
// animations blended at 0.6, 0.1 and 0.3; it writes a strip of four software-rendered frames across
// its duration, seen by the demo's camera turned by TWIST degrees, standing DISTANCE units away and
// looking at HEIGHT (both before the scale), at level of detail LOD.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "codecs/png.h"
#include "codecs/rawtexture.h"
#include "kynema/kynema.h"

namespace {

// Nearest-texel lookup with repeating coordinates, giving channels from 0 to 1. An empty image
// yields a flat grey.
struct Texture {
    TRawImage image;  // no texture when empty
    std::array<double, 3> At(double u, double v) const {
        const int width = image.width, height = image.height;
        if (image.pixels.empty()) return {0.8, 0.8, 0.8};
        // Subtracting the floor wraps negative values as well: 1.25 becomes 0.25 and -0.25 becomes
        // 0.75.
        u -= std::floor(u);
        v -= std::floor(v);
        // The clamp matters when rounding lifts a tiny negative u to exactly 1, which would
        // otherwise give x = width.
        int x = std::min(width - 1, static_cast<int>(u * width));
        // t = 0 is the file's bottom row, the image's row 0.
        int y = height - 1 - std::min(height - 1, static_cast<int>((1 - v) * height));
        // Rows are packed without padding: with width 4 and depth 3, texel (1, 2) starts at byte
        // (2 * 4 + 1) * 3 = 27. Three channels are read, so depth must be at least 3.
        const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * image.depth];
        return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
    }
};

// A texture the way the demo reads it; an unreadable file counts as none.
Texture LoadRaw(const std::string& name) {
    std::ifstream in(NativePath(name), std::ios::binary);
    std::optional<TRawImage> image = ReadRawTexture(in);
    return image ? Texture{std::move(*image)} : Texture{};
}

// Colour and depth buffers for the whole strip, stored row by row from the top. Depth starts at
// 1e30, so that the first surface drawn at a pixel passes the test in DrawTriangle.
struct Image {
    int width, height;
    std::vector<uint8_t> rgb;
    std::vector<float> depth;
    Image(int w, int h) : width(w), height(h), rgb(w * h * 3), depth(w * h, 1e30f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &rgb[(y * w + x) * 3];
                p[0] = 30;
                p[1] = 30;
                // Multiplying before the integer division keeps the gradient: blue runs from 50 in
                // the top row to 79 in the last of 420 rows.
                p[2] = static_cast<uint8_t>(50 + 30 * y / h);
            }
    }
};

// A vertex after the camera and projection. Points ahead of the eye have negative z, and sx
// already includes the offset of the frame's column in the strip.
struct EyeVertex {
    double x, y, z;     // eye space
    double sx, sy;      // screen
    double nx, ny, nz;  // eye-space normal
    double u, v;
};

// The demo's camera: translate by -distance, tilt about x, twist about z, lift
// the model by 90 units, all scaled.
struct Camera {
    // Angles are in degrees. Apply multiplies distance and lookAt by scale, so at scale 0.5 the
    // defaults become 135 and 45.
    double distance = 270, tilt = -70, twist = -45, scale = 1, lookAt = 90;
    // Turns a model-space point, or a direction, into eye space. A direction skips both
    // translations and is only rotated, as normals require.
    std::array<double, 3> Apply(double x, double y, double z, bool direction) const {
        double t = twist * M_PI / 180, c = std::cos(t), s = std::sin(t);
        if (!direction) z -= lookAt * scale;
        double x1 = c * x - s * y, y1 = s * x + c * y, z1 = z;
        double a = tilt * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
        // With the default tilt of -70 degrees, a point 10 units above the looked-at height gets
        // y2 of about 9.4 and z2 of about 3.4, so model up appears as screen up. The distance then
        // moves it to about -266.6, in front of the eye.
        double y2 = ca * y1 - sa * z1, z2 = sa * y1 + ca * z1;
        if (!direction) z2 -= distance * scale;
        return {x1, y2, z2};
    }
};

// Fills one triangle by testing pixel centres inside its bounding box, with a depth test and
// lighting per pixel. Vertices need negative z, because the interpolation divides by -z.
void DrawTriangle(Image& img, const EyeVertex* v[3], const Texture& tex, bool textured,
                  std::array<double, 3> diffuse, int x0, int w) {
    double minX = std::min({v[0]->sx, v[1]->sx, v[2]->sx}),
           maxX = std::max({v[0]->sx, v[1]->sx, v[2]->sx});
    double minY = std::min({v[0]->sy, v[1]->sy, v[2]->sy}),
           maxY = std::max({v[0]->sy, v[1]->sy, v[2]->sy});
    // Twice the signed area. The barycentric weights are divided by it, so its sign cancels and
    // triangles of either winding are drawn. A near-zero area is skipped, as it would make that
    // division meaningless.
    double area = (v[1]->sx - v[0]->sx) * (v[2]->sy - v[0]->sy) -
                  (v[2]->sx - v[0]->sx) * (v[1]->sy - v[0]->sy);
    if (std::fabs(area) < 1e-12) return;
    for (int y = std::max(0, static_cast<int>(minY));
         y <= std::min(img.height - 1, static_cast<int>(maxY)); ++y) {
        // Columns are clamped to x0 and x0 + w - 1, so a wide pose cannot spill into the
        // neighbouring frame of the strip.
        for (int x = std::max(x0, static_cast<int>(minX));
             x <= std::min(x0 + w - 1, static_cast<int>(maxX)); ++x) {
            double px = x + 0.5, py = y + 0.5;
            // For corners (0, 0), (4, 0) and (0, 4) the area is 16, and the pixel centre (0.5,
            // 0.5) gets weights 0.75, 0.125 and 0.125. A negative weight means the centre lies
            // outside.
            double b0 =
                ((v[1]->sx - px) * (v[2]->sy - py) - (v[2]->sx - px) * (v[1]->sy - py)) / area;
            double b1 =
                ((v[2]->sx - px) * (v[0]->sy - py) - (v[0]->sx - px) * (v[2]->sy - py)) / area;
            double b2 = 1 - b0 - b1;
            if (b0 < 0 || b1 < 0 || b2 < 0) continue;
            // Perspective-correct interpolation.
            double w0 = b0 / -v[0]->z, w1 = b1 / -v[1]->z, w2 = b2 / -v[2]->z, ws = w0 + w1 + w2;
            // The reciprocal of depth is what varies linearly on the screen: halfway between
            // depths 2 and 4, ws is 0.375 and the depth about 2.67, not 3.
            double depth = 1 / ws;
            float& zb = img.depth[y * img.width + x];
            // At equal depth the triangle drawn earlier keeps the pixel.
            if (depth >= zb) continue;
            zb = static_cast<float>(depth);
            auto lerp = [&](double a, double b, double c) {
                return (a * w0 + b * w1 + c * w2) / ws;
            };
            double ex = lerp(v[0]->x, v[1]->x, v[2]->x), ey = lerp(v[0]->y, v[1]->y, v[2]->y),
                   ez = lerp(v[0]->z, v[1]->z, v[2]->z);
            double nx = lerp(v[0]->nx, v[1]->nx, v[2]->nx), ny = lerp(v[0]->ny, v[1]->ny, v[2]->ny),
                   nz = lerp(v[0]->nz, v[1]->nz, v[2]->nz);
            // The small addend keeps a zero-length vector from causing a division by zero. The eye
            // is at the origin, so the interpolated position is also the direction of the light,
            // which shines from the camera.
            double nl = std::sqrt(nx * nx + ny * ny + nz * nz) + 1e-12;
            double ll = std::sqrt(ex * ex + ey * ey + ez * ez) + 1e-12;
            // One-sided, as GL lights a surface: a normal facing away gets ambient only.
            double lambert = std::max(0.0, -(nx * ex + ny * ey + nz * ez) / (nl * ll));
            // Ranges from 0.25 to 1.05, which is why the channel is capped at 255 before it is
            // narrowed to a byte.
            double light = 0.25 + 0.8 * lambert;
            std::array<double, 3> c =
                textured ? tex.At(lerp(v[0]->u, v[1]->u, v[2]->u), lerp(v[0]->v, v[1]->v, v[2]->v))
                         : diffuse;
            uint8_t* p = &img.rgb[(y * img.width + x) * 3];
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>(std::min(255.0, c[k] * light * 255));
        }
    }
}

}  // namespace

// Loads the character, checks the requested animation, then poses a model and draws it once per
// frame into a shared image. Returns 2 for missing arguments and 1 when the character or animation
// cannot be used.
int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: makechars-preview DATADIR NAME ANIMATION OUT.png [TWIST [LOD "
                     "[DISTANCE [HEIGHT]]]]\n");
        return 2;
    }
    std::string dir = argv[1], name = argv[2], animation = argv[3];
    Camera camera;
    // The optional arguments are positional, so giving DISTANCE requires TWIST and LOD as well.
    // atof reads text that is not a number as 0.
    if (argc > 5) camera.twist = std::atof(argv[5]);
    float lod = argc > 6 ? static_cast<float>(std::atof(argv[6])) : 1.0f;
    if (argc > 7) camera.distance = std::atof(argv[7]);
    if (argc > 8) camera.lookAt = std::atof(argv[8]);

    // An optional lets the construction sit inside the try block while the character outlives it.
    std::optional<KynCharacter> character;
    try {
        character.emplace(dir + "/" + name + ".cfg");
    } catch (const KynCharacterError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    KynCoreModel& core = *character->GetCoreModel();
    camera.scale = character->GetScale();
    const std::vector<int>& order = character->GetAnimationIds();  // ids in file order
    const int idle = order.empty() ? -1 : order[0];
    std::vector<Texture> textures;
    for (int j = 0; j < core.GetCoreMaterialCount(); ++j) {
        KynCoreMaterial* m = core.GetCoreMaterial(j);
        // A material without a map still adds an empty texture, so that textures[j] belongs to
        // material j.
        textures.push_back(m->GetMapCount() > 0
                               ? LoadRaw(character->ResolveFilename(m->GetMapFilename(0)))
                               : Texture{});
        // Stores the material's index with its map; the drawing loop reads it back through
        // GetMapUserData to find the texture.
        m->SetMapUserData(0, j);
    }
    // An animation by its file name ("walk.kaf") or its name ("walk").
    std::string animationName = animation;
    if (animationName.ends_with(".kaf")) animationName.resize(animationName.size() - 4);
    const int animationId = character->GetAnimationId(animationName);
    // Compares the argument as typed, so "motion.kaf" is looked up as an ordinary animation.
    const bool motion = animation == "motion";
    // The blend takes slots 2 to 4 and so needs at least five entries; a single animation needs a
    // valid id.
    if (motion ? order.size() < 5 : animationId < 0) {
        std::fprintf(stderr, "no animation %s\n", animation.c_str());
        return 1;
    }
    const float blend[3] = {0.6f, 0.1f, 0.3f};
    std::vector<int> used = motion ? std::vector<int>(order.begin() + 2, order.begin() + 5)
                                   : std::vector<int>{animationId};
    for (int id : used) {
        // Ids taken from the file order can be negative even when there are enough of them, so
        // this check must come before GetCoreAnimation is called with them.
        if (id < 0 || core.GetCoreSkeleton() == nullptr) {
            std::fprintf(stderr, "an animation did not load\n");
            return 1;
        }
    }
    // The motion blend runs on the shared clock: the weighted mean duration.
    float duration = core.GetCoreAnimation(used[0])->duration;
    if (motion) {
        duration = 0;
        // The weights add up to 1, so no division is needed: durations of 1.0, 0.8 and 0.6 give
        // 0.6 + 0.08 + 0.18 = 0.86.
        for (int k = 0; k < 3; ++k) duration += blend[k] * core.GetCoreAnimation(used[k])->duration;
    }
    const int frames = 4, w = 360, h = 420;
    Image img(w * frames, h);
    for (int f = 0; f < frames; ++f) {
        // A fresh model for each frame starts again at time zero, so each pose depends only on its
        // own time and not on the frames before it.
        const std::unique_ptr<KynModel> instance = character->CreateModel();
        KynModel& model = *instance;
        model.GetRenderer()->SetLodLevel(lod);
        // On the spot, as the demo shows it: the root's travel out of the pose.
        const Integers& roots = core.GetCoreSkeleton()->rootCoreBoneIds;
        if (!roots.empty()) model.SetRootMotion(roots.front());
        if (motion) {
            for (int k = 0; k < 3; ++k) model.GetMixer()->BlendCycle(used[k], blend[k], 0);
        } else {
            if (idle >= 0) model.GetMixer()->BlendCycle(idle, 1, 0);
            model.GetMixer()->ExecuteAction(used[0], 0, 0);
        }
        model.Update(0);
        // A duration of 1.2 seconds is sampled at 0, 0.3, 0.6 and 0.9. The end is left out, since
        // a loop is back at its first pose there.
        model.Update(duration * f / frames);
        KynRenderer* r = model.GetRenderer();
        r->BeginRendering();
        for (int m = 0; m < r->GetMeshCount(); ++m) {
            for (int s = 0; s < r->GetSubmeshCount(m); ++s) {
                // The getters below read from the submesh selected here, so a failed selection
                // skips them.
                if (!r->SelectMeshSubmesh(m, s)) continue;
                TVertices vs;
                TNormals ns;
                TextureCoordinates tc;
                Faces faces;
                r->GetVertices(vs);
                r->GetNormals(ns);
                r->GetTextureCoordinates(0, tc);
                r->GetFaces(faces);
                KynColor d;
                r->GetDiffuseColor(d);
                int mat = r->GetMapUserData(0);
                // Stands in when the user data is no valid texture index; the submesh then shows
                // its diffuse colour.
                static const Texture none;
                const Texture& tex =
                    mat >= 0 && mat < static_cast<int>(textures.size()) ? textures[mat] : none;
                std::vector<EyeVertex> eye(vs.size());
                // A vertical field of view of 45 degrees: 210 / tan(22.5°) is about 507 pixels, so
                // 10 units at depth 270 span about 19 pixels.
                double focal = (h / 2.0) / std::tan(22.5 * M_PI / 180);
                for (size_t i = 0; i < vs.size(); ++i) {
                    auto p = camera.Apply(vs[i].x, vs[i].y, vs[i].z, false);
                    auto n = camera.Apply(ns[i].x, ns[i].y, ns[i].z, true);
                    EyeVertex& e = eye[i];
                    e = {p[0], p[1], p[2], 0, 0, n[0], n[1], n[2], 0, 0};
                    // Centres the figure in its own column: frame 2 has its middle at 720 + 180 =
                    // 900. The y term is subtracted because image rows grow downward.
                    e.sx = f * w + w / 2.0 + focal * p[0] / -p[2];
                    e.sy = h / 2.0 - focal * p[1] / -p[2];
                    // A submesh may have fewer texture coordinates than vertices; the rest keep 0,
                    // 0.
                    if (i < tc.size()) {
                        e.u = tc[i].u;
                        e.v = tc[i].v;
                    }
                }
                for (const Face& face : faces) {
                    // A face with an index outside the vertex list is dropped, as it would read
                    // past the end of eye.
                    bool inside = true;
                    for (int32_t id : face.vertexId)
                        inside = inside && id >= 0 && id < static_cast<int32_t>(eye.size());
                    if (!inside) continue;
                    const EyeVertex* tri[3] = {&eye[face.vertexId[0]], &eye[face.vertexId[1]],
                                               &eye[face.vertexId[2]]};
                    DrawTriangle(img, tri, tex, !tc.empty() && !tex.image.pixels.empty(),
                                 {d.red / 255.0, d.green / 255.0, d.blue / 255.0}, f * w, w);
                }
            }
        }
        r->EndRendering();
    }
    // Written once, after the four frames have been drawn side by side into the same buffer.
    WritePng(argv[4], img.width, img.height, 3, img.rgb);
    return 0;
}
