/*
 * Uploads a character's textures and draws its skeleton and mesh with fixed-function OpenGL, so a
 * GL context must be current. Render picks the parts from the toggles; RenderMesh walks the
 * submeshes between BeginRendering and EndRendering, sets material and texture, then lets the
 * optional vertex shader draw or takes CPU-skinned vertices from the renderer. The name
 * LoadTexture returns is stored as map user data and bound again when drawing. GL state is
 * switched on for a pass and off afterwards, not saved and restored, so a caller's own depth-test
 * setting is lost.
 */
#include <GL/gl.h>

#include <fstream>
#include <memory>
#include <optional>
#include <utility>

#include "GpuSkinning.h"
#include "Model.h"
#include "codecs/rawtexture.h"
#include "kynema/coremodel.h"
#include "kynema/model.h"
#include "kynema/modelfile.h"
#include "kynema/renderer.h"
#include "kynema/skeleton.h"

std::int32_t TModel::LoadTexture(const std::string& filename) {
    std::ifstream file(NativePath(filename), std::ios::binary);
    if (!file) return -1;
    const std::optional<TRawImage> image = ReadRawTexture(file);
    file.close();
    if (!image) return -1;

    // Rows are read without padding; at GL's default alignment of 4, a 3-pixel RGB row of 9 bytes
    // would be taken as 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Only level 0 is uploaded, and GL's default minifying filter needs mipmaps, without which the
    // texture would count as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    const GLenum format = image->depth == 3 ? GL_RGB : GL_RGBA;
    // Earlier errors are cleared first, so that the check below sees this upload's own;
    // GL keeps at most a few error flags, one per call.
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), image->width, image->height, 0,
                 format, GL_UNSIGNED_BYTE, image->pixels.data());
    // A size beyond the implementation's limit, or no memory for the image.
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return -1;
    }
    return static_cast<std::int32_t>(name);
}

void TModel::Render(const TDrawToggles& toggles) {
    glEnable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
    // The skeleton has to come first: RenderMesh ends by turning the depth test off, and the bones
    // would then be drawn without it.
    if (toggles.skeleton) RenderSkeleton();
    if (!toggles.skeleton || toggles.wireframe) RenderMesh(toggles.wireframe, toggles.lighting);
    glDisable(GL_DEPTH_TEST);
}

// Emits one GL_LINES pair, so it may be called only between glBegin and glEnd, as RenderSkeleton
// does.
void TModel::DrawBoneLine(float x1, float y1, float z1, float x2, float y2, float z2) {
    glVertex3f(x1, y1, z1);
    glVertex3f(x2, y2, z2);
}

void TModel::DrawBonePoint(float x, float y, float z) {
    glVertex3f(x, y, z);
}

void TModel::RenderSkeleton() {
    if (!model) return;
    glLineWidth(3.0f);
    glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_LINES);
    model->GetSkeleton()->ForEachBoneLine(DrawBoneLine);
    glEnd();
    glLineWidth(1.0f);

    glPointSize(4.0f);
    glBegin(GL_POINTS);
    glColor3f(0.0f, 0.0f, 1.0f);
    model->GetSkeleton()->ForEachBonePoint(DrawBonePoint);
    glEnd();
    glPointSize(1.0f);
}

namespace {

// Divides each channel by 255, so 255 becomes 1 and 51 becomes 0.2.
std::array<GLfloat, 4> ColorFloats(const KynColor& color) {
    return {color.red / 255.0f, color.green / 255.0f, color.blue / 255.0f, color.alpha / 255.0f};
}

}  // namespace

void TModel::RenderMesh(bool wireframe, bool lighting) {
    if (!model) return;
    KynRenderer* renderer = model->GetRenderer();
    if (!renderer->BeginRendering()) return;

    if (wireframe) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glEnable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
    if (lighting) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);

    TVertices vertices;
    TNormals normals;
    TextureCoordinates textureCoordinates;
    Faces faces;
    const GLfloat shininess = 50.0f;
    for (int meshId = 0; meshId < renderer->GetMeshCount(); ++meshId) {
        for (int submeshId = 0; submeshId < renderer->GetSubmeshCount(meshId); ++submeshId) {
            if (!renderer->SelectMeshSubmesh(meshId, submeshId)) continue;

            KynColor color;
            renderer->GetAmbientColor(color);
            const auto ambient = ColorFloats(color);
            renderer->GetDiffuseColor(color);
            const auto diffuse = ColorFloats(color);
            renderer->GetSpecularColor(color);
            const auto specular = ColorFloats(color);
            glMaterialfv(GL_FRONT, GL_AMBIENT, ambient.data());
            glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse.data());
            // With lighting off GL ignores the material, so the diffuse colour is passed as the
            // current colour.
            if (!lighting) glColor4fv(diffuse.data());
            glMaterialfv(GL_FRONT, GL_SPECULAR, specular.data());
            glMaterialfv(GL_FRONT, GL_SHININESS, &shininess);

            renderer->GetTextureCoordinates(0, textureCoordinates);
            renderer->GetFaces(faces);

            const bool textured = renderer->GetMapCount() > 0 && !textureCoordinates.empty();
            // A texture-coordinate set shorter than the vertex list: GL reads one pair per
            // vertex, so the missing ones become (0, 0).
            const std::size_t vertexCount =
                renderer->GetMesh(meshId)->GetSubmesh(submeshId)->GetVertexCount();
            if (textured && textureCoordinates.size() < vertexCount)
                textureCoordinates.resize(vertexCount);
            if (textured) {
                glEnable(GL_TEXTURE_2D);
                glEnableClientState(GL_TEXTURE_COORD_ARRAY);
                glEnable(GL_COLOR_MATERIAL);
                glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(renderer->GetMapUserData(0)));
                // GL keeps only the pointer and reads the data at the draw call, so this must
                // follow the resize above, which may move the buffer.
                glTexCoordPointer(2, GL_FLOAT, 0, textureCoordinates.data());
                // With GL_COLOR_MATERIAL on, white replaces the ambient and diffuse material set
                // above; without lighting it replaces the diffuse colour. Either way the texture
                // is not tinted by the submesh's diffuse colour.
                glColor3f(1.0f, 1.0f, 1.0f);
            }
            // A false result from Draw selects the CPU path for this submesh only, so both paths
            // can occur in one pass.
            if (!gpuSkinning || !gpuSkinning->Draw(*renderer, meshId, submeshId, faces, lighting)) {
                renderer->GetVerticesAndNormals(vertices, normals);
                glVertexPointer(3, GL_FLOAT, 0, vertices.data());
                glNormalPointer(GL_FLOAT, 0, normals.data());
                glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * faces.size()),
                               GL_UNSIGNED_INT, faces.data());
            }
            if (textured) {
                // Must be off before the next submesh, whose ambient and diffuse glMaterialfv
                // values would otherwise be overridden by the current colour.
                glDisable(GL_COLOR_MATERIAL);
                glDisableClientState(GL_TEXTURE_COORD_ARRAY);
                glDisable(GL_TEXTURE_2D);
            }
        }
    }

    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (lighting) {
        glDisable(GL_LIGHTING);
        glDisable(GL_LIGHT0);
    }
    glDisable(GL_DEPTH_TEST);
    if (wireframe) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    renderer->EndRendering();
}

bool TModel::UseGpuSkinning(std::string& problem) {
    auto shader = std::make_unique<TGpuSkinning>();
    if (!shader->Create(problem)) return false;
    // The new shader is stored only after Create has succeeded, so a failure leaves the previous
    // drawing path in use.
    gpuSkinning = std::move(shader);
    return true;
}
