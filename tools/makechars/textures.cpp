#include "textures.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "vecmath.h"

namespace makechars {

namespace {

constexpr int kSize = 512;

// Integer hash of a lattice point, the only source of "randomness" here: the
// same on every run.
double Hash(int x, int y, int seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 static_cast<uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xffffff) / static_cast<double>(0xffffff);
}

// Value noise that tiles with the given period in lattice cells.
double Noise(double u, double v, int period, int seed) {
    double x = u * period, y = v * period;
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    double fx = x - x0, fy = y - y0;
    auto at = [&](int i, int j) {
        return Hash(((i % period) + period) % period, ((j % period) + period) % period, seed);
    };
    double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    double a = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * sx;
    double b = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * sx;
    return a + (b - a) * sy;
}

double Fractal(double u, double v, int period, int seed) {
    double sum = 0, amp = 0.5;
    for (int octave = 0; octave < 4; ++octave) {
        sum += amp * Noise(u, v, period << octave, seed + octave);
        amp *= 0.5;
    }
    return sum / 0.9375;
}

Rgb Mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb Scale(Rgb a, double k) {
    return {a.r * k, a.g * k, a.b * k};
}

// Distance from (u, v) to (cu, cv) in an ellipse of radii (ru, rv); 1 on its rim.
double Ellipse(double u, double v, double cu, double cv, double ru, double rv) {
    double du = (u - cu) / ru, dv = (v - cv) / rv;
    return std::sqrt(du * du + dv * dv);
}

// 1 inside a soft-edged disc/ellipse, 0 outside.
double Inside(double d, double edge = 0.15) {
    return 1 - Smoothstep(1 - edge, 1 + edge, d);
}

Image Paint(const std::function<Rgb(double, double)>& colour) {
    Image img{kSize, kSize, 3, {}};
    img.pixels.reserve(kSize * kSize * 3);
    for (int y = 0; y < kSize; ++y) {
        double v = 1 - (y + 0.5) / kSize;
        for (int x = 0; x < kSize; ++x) {
            Rgb c = colour((x + 0.5) / kSize, v);
            for (double ch : {c.r, c.g, c.b})
                img.pixels.push_back(static_cast<uint8_t>(std::lround(Clamp(ch, 0, 1) * 255)));
        }
    }
    return img;
}

}  // namespace

Image FabricTexture(Rgb base, Rgb trim) {
    return Paint([=](double u, double v) {
        // Plain weave: warp and weft threads of 4 texels passing over and
        // under each other.
        const int threads = 64;
        double x = u * threads, y = v * threads;
        int cx = static_cast<int>(x), cy = static_cast<int>(y);
        double fx = x - cx, fy = y - cy;
        bool warpOver = ((cx + cy) & 1) == 0;
        double across = warpOver ? fx : fy;
        double shade = 0.78 + 0.22 * std::sin(kPi * across);
        double slub = 0.9 + 0.2 * Noise(u, v, 32, 7);
        Rgb c = Scale(base, shade * slub * (0.92 + 0.16 * Fractal(u, v, 4, 3)));
        if (!warpOver) c = Scale(c, 0.93);
        // Trim bands at the cuffs and hems (both ends of every piece) with a
        // zigzag stitch.
        double band = std::min(v, 1 - v);
        if (band < 0.06) {
            double zig = std::fabs(std::fmod(u * 24, 1.0) - 0.5) * 0.04 + 0.01;
            c = Scale(trim, 0.85 + 0.15 * std::sin(kPi * across));
            if (std::fabs(band - 0.03 - zig + 0.02) < 0.006) c = Scale(base, 0.5);
        }
        return c;
    });
}

Image FaceTexture(Rgb skin, Rgb hair, Rgb eyes, Rgb lips) {
    return Paint([=](double u, double v) {
        Rgb c = Scale(skin, 0.95 + 0.08 * Fractal(u, v, 8, 11));
        double du = u - 0.5;  // 0 at the middle of the face
        // Cheeks and a shadow under the brow ridge and beside the nose.
        c = Mix(c, Rgb{0.85, 0.45, 0.42},
                0.25 * Inside(Ellipse(std::fabs(du), v, 0.1, 0.44, 0.05, 0.05), 0.8));
        c = Scale(c, 1 - 0.12 * Inside(Ellipse(std::fabs(du), v, 0.05, 0.56, 0.05, 0.025), 0.6));
        c = Scale(c, 1 - 0.15 * Inside(Ellipse(std::fabs(du), v, 0.022, 0.46, 0.012, 0.05), 0.6));
        // Eyes: white, iris, pupil, lid line; brows above.
        for (double side : {-1.0, 1.0}) {
            double cu = 0.5 + side * 0.062;
            double d = Ellipse(u, v, cu, 0.525, 0.032, 0.018);
            if (d < 1) {
                c = Rgb{0.95, 0.94, 0.92};
                double iris = Ellipse(u, v, cu, 0.525, 0.013, 0.016);
                if (iris < 1) c = Mix(eyes, Scale(eyes, 0.5), iris);
                if (iris < 0.45) c = Rgb{0.05, 0.04, 0.04};
            }
            if (std::fabs(d - 1) < 0.18 && v > 0.522) c = Rgb{0.15, 0.1, 0.08};
            double brow = Ellipse(u, v, cu, 0.575, 0.04, 0.008);
            if (brow < 1) c = Mix(c, Scale(hair, 0.8), 0.85);
        }
        // Nose tip and lips.
        c = Scale(c, 1 - 0.18 * Inside(Ellipse(u, v, 0.5, 0.445, 0.02, 0.01), 0.5));
        double mouth = Ellipse(u, v, 0.5, 0.385, 0.045, 0.016);
        if (mouth < 1) c = Mix(c, lips, 0.85 * Inside(mouth, 0.3));
        if (std::fabs(v - 0.386) < 0.003 && std::fabs(du) < 0.042) c = Scale(lips, 0.45);
        // Hair: the crown, the back and the sides down to the nape, with a
        // hairline that dips at the temples.
        double front = std::fabs(du) * 2;  // 0 at the face, 1 at the back
        double hairline = 0.64 + 0.02 * std::cos(du * 40) - 0.5 * Smoothstep(0.3, 0.9, front);
        if (v > hairline) {
            double strand = 0.75 + 0.25 * Noise(u * 6, v * 0.5, 64, 5);
            c = Scale(hair, strand * (0.9 + 0.2 * Fractal(u, v, 16, 9)));
        }
        return c;
    });
}

Image HairTexture(Rgb hair) {
    return Paint([=](double u, double v) {
        double strand = 0.7 + 0.3 * Noise(u, v * 0.25, 96, 21);
        double sheen = 0.85 + 0.3 * std::pow(std::sin(kPi * v * 3 + u * 2), 8.0);
        return Scale(hair, strand * sheen);
    });
}

Image LeatherTexture(Rgb base) {
    return Paint([=](double u, double v) {
        double grain = 0.85 + 0.2 * Fractal(u, v, 16, 31);
        double crease = 1 - 0.25 * std::pow(Noise(u, v * 3, 8, 33), 6.0);
        Rgb c = Scale(base, grain * crease);
        // Stitches down the outside and a sole band.
        double seam = std::fabs(u - 0.25);
        if (seam < 0.01 && std::fmod(v * 40, 1.0) < 0.6) c = Rgb{0.85, 0.8, 0.65};
        if (v < 0.12) c = Scale(Rgb{0.12, 0.1, 0.09}, grain);
        return c;
    });
}

Image BoneTexture(bool skull) {
    Rgb ivory{0.88, 0.84, 0.72};
    return Paint([=](double u, double v) {
        // Grain runs along the bone (v); pits and a yellowed patina on top.
        double grain = 0.88 + 0.14 * Noise(u * 0.5, v, 128, 41) * Noise(u, v, 16, 43);
        double patina = Fractal(u, v, 4, 45);
        Rgb c = Mix(Scale(ivory, grain), Rgb{0.7, 0.62, 0.45}, 0.35 * patina);
        if (Hash(static_cast<int>(u * 256), static_cast<int>(v * 256), 47) > 0.985)
            c = Scale(c, 0.7);
        if (!skull) return c;
        double du = u - 0.5;
        // Eye sockets, the nasal opening, the teeth and the cranial sutures.
        for (double side : {-1.0, 1.0}) {
            double d = Ellipse(u, v, 0.5 + side * 0.07, 0.5, 0.045, 0.055);
            c = Mix(c, Rgb{0.08, 0.06, 0.05}, Inside(d, 0.25));
            c = Scale(c, 1 - 0.3 * Inside(Ellipse(u, v, 0.5 + side * 0.07, 0.5, 0.06, 0.07), 0.4) *
                                 (1 - Inside(d, 0.25)));
        }
        double nose = Ellipse(u, v, 0.5, 0.4, 0.018 + (0.42 - v) * 0.1, 0.035);
        c = Mix(c, Rgb{0.1, 0.07, 0.05}, Inside(nose, 0.2));
        if (v > 0.3 && v < 0.35 && std::fabs(du) < 0.1) {
            double tooth = std::fmod((u - 0.4) * 60, 1.0);
            c = tooth < 0.12 ? Rgb{0.25, 0.2, 0.15} : Rgb{0.93, 0.9, 0.8};
        }
        if (v > 0.6 &&
            std::fabs(std::sin(u * 40 + v * 15) * 0.01 - (du + 0.25 * std::sin(v * 9))) < 0.004)
            c = Scale(c, 0.6);
        return c;
    });
}

Image PlateTexture(Rgb steel, bool helmet) {
    return Paint([=](double u, double v) {
        // Brushed steel in overlapping lames: each band darkens toward its
        // lower edge, with a row of rivets along the top.
        const int bands = helmet ? 3 : 5;
        double bv = v * bands, fb = bv - std::floor(bv);
        double brushed = 0.9 + 0.1 * Noise(u * 0.1, v, 256, 51) + 0.05 * Fractal(u, v, 8, 53);
        Rgb c = Scale(steel, brushed * (0.7 + 0.35 * fb));
        if (fb > 0.94) c = Scale(steel, 0.35);
        double ru = u * 16, fr = ru - std::floor(ru) - 0.5;
        double rivet = std::sqrt(fr * fr + (fb - 0.85) * (fb - 0.85) * bands * bands * 0.06) * 7;
        if (rivet < 1) c = Scale(steel, 1.25 - 0.5 * rivet * rivet + (fr < 0 ? 0.1 : -0.1));
        // A gold edge where two pieces meet at the back.
        if (std::fabs(u - 0.0) < 0.012 || std::fabs(u - 1.0) < 0.012) c = Rgb{0.75, 0.6, 0.25};
        if (helmet) {
            // Visor: a dark eye slit and breathing holes below it.
            double du = std::fabs(u - 0.5);
            if (du < 0.13 && std::fabs(v - 0.56) < 0.018) c = Rgb{0.03, 0.03, 0.04};
            if (du < 0.08 && v > 0.4 && v < 0.49) {
                double hole = std::fmod(u * 80, 1.0);
                if (hole < 0.35 && std::fmod(v * 60, 1.0) < 0.5) c = Rgb{0.05, 0.05, 0.06};
            }
            if (du < 0.01 && v > 0.35 && v < 0.8) c = Scale(steel, 1.3);
        }
        return c;
    });
}

Image TabardTexture(Rgb cloth, Rgb gold) {
    return Paint([=](double u, double v) {
        double weave = 0.9 + 0.1 * std::sin(u * kPi * 256) * std::sin(v * kPi * 256);
        Rgb c = Scale(cloth, weave * (0.85 + 0.25 * Fractal(u, v, 8, 61)));
        // Gold hem, and a gold eight-pointed star in a ring on the chest and the back,
        // high enough on the surcoat to lie wholly on its part over the cuirass, which
        // bends with the spine, above where the thighs start to fold the skirt.
        if (v < 0.07 || v > 0.95) c = Scale(gold, weave);
        for (double cu : {0.5, 0.0, 1.0}) {
            double du = (u - cu) * 2.2 / 0.85, dv = (v - 0.73) / 0.85;
            double r = std::sqrt(du * du + dv * dv);
            double a = std::atan2(dv, du);
            double star = 0.09 + 0.07 * std::pow(std::fabs(std::cos(a * 4)), 6.0);
            if (r < star) c = Scale(gold, 0.85 + 0.3 * (1 - r / star));
            if (std::fabs(r - 0.2) < 0.008) c = Scale(gold, 0.9);
        }
        return c;
    });
}

}  // namespace makechars
