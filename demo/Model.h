// One demo character: its configuration file, textures, motion states and drawing.
//
// Character configuration file (text), read character by character:
//
// - A line ends at CR (13) or LF (10); the end of the file also ends a line. After a CR
//   exactly one more character is read and dropped, whatever it is, so CR LF is one line
//   end and a CR followed by anything else swallows that character. A byte 26 (Ctrl-Z)
//   is the end of the file.
// - Empty lines and lines whose very first character is '#' are skipped.
// - Every other line is key '=' value: the key is the text before the first '=', the
//   value everything after it. Nothing is trimmed; keys are compared exactly. A line
//   without '=' has an empty key.
// - Keys, acted on in file order: "scale" (ParseFloat of the value), "path" (prefix of
//   the file names on the following lines, joined without a separator), "skeleton",
//   "animation" (stored in the next of the 16 animation slots), "mesh", "material".
//   Any other key prints "<file>(<key>): Invalid syntax." and fails the load.
//
// Animation slots: 0 idle, 1 funky, 2..4 the three motion cycles, 5 and 6 the two
// one-shot actions, 7..15 remembered only. Animation lines after the 16th are loaded
// but their ids are not kept.
//
// Raw texture file (binary, little-endian, no magic, no padding):
//
// | offset | size                   | field                                        |
// |--------|------------------------|----------------------------------------------|
// | 0      | 4                      | width in pixels, int32                       |
// | 4      | 4                      | height in pixels, int32                      |
// | 8      | 4                      | depth, int32: 3 = R, G, B; 4 = R, G, B, A    |
// | 12     | width * height * depth | pixel rows, first row first, no padding      |
//
// The rows are uploaded in reverse order: the file's last row becomes texture row t = 0.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class KynCoreModel;
class KynModel;

// A character in a "scale" value that is neither a digit nor a '.'.
class EInvalidFloat : public std::runtime_error {
  public:
    EInvalidFloat() : std::runtime_error("Invalide float value ") {}
};

// Decimal digits with any number of '.' to a float; the last '.' marks the decimal
// places. The value is rounded to float after every digit and every division by 10.
// The empty text gives 0. Signs, blanks and exponents throw EInvalidFloat.
float ParseFloat(const std::string& text);

// Splits a configuration file into key / value pairs by the line rules above.
class TConfigReader {
  public:
    explicit TConfigReader(std::istream& input) : input(input) {}

    // The next line that is neither empty nor a comment; false at the end of the file.
    bool Next(std::string& key, std::string& value);

  private:
    // One raw line; false when the file ended before any character of it.
    bool ReadLine(std::string& line);

    std::istream& input;
    bool ended = false;
};

// A raw texture as uploaded: rows in texture order (the file's last row first).
struct TRawImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 0;
    std::vector<std::uint8_t> pixels;
};

// Largest width or height accepted from a raw texture file.
inline constexpr std::int32_t MaxTextureSide = 16384;

// Reads a raw texture; none for a depth other than 3 or 4, a width or height outside
// 1..MaxTextureSide, or fewer pixel bytes than the header announces.
std::optional<TRawImage> ReadRawTexture(std::istream& input);

class TModel {
  public:
    enum State : std::int32_t { stateIdle = 0, stateFunky = 1, stateMotion = 2 };
    static constexpr int AnimationSlots = 16;

    TModel();
    ~TModel();
    TModel(const TModel&) = delete;
    TModel& operator=(const TModel&) = delete;

    // Loads the character named by a configuration file; needs a current GL context
    // when a material has maps. False, with nothing printed, when the file cannot be
    // opened, and after the invalid-syntax line for an unknown key. Errors of the model
    // files (missing, truncated) and of the scale value propagate as exceptions.
    bool LoadConfig(const std::string& filename);
    // A new GL texture (left bound to GL_TEXTURE_2D) from a raw texture file, or -1.
    std::int32_t LoadTexture(const std::string& filename);

    // Motion states and actions. Slots that name no loaded animation are skipped.
    void Update(float deltaTime);
    void SetState(std::int32_t newState, float delay);
    void PlayAction(std::int32_t action);
    void SetLodLevel(float level);
    void SetMotionBlend(const std::array<float, 3>& weights, float delay);
    std::array<float, 3> GetMotionBlend() const { return motionBlend; }

    // Drawing in the current modelview transform, by the global Menu's switches.
    void Render();
    void RenderSkeleton();
    void RenderMesh(bool wireframe, bool lighting);
    static void DrawBoneLine(float x1, float y1, float z1, float x2, float y2, float z2);
    static void DrawBonePoint(float x, float y, float z);

    std::int32_t state = stateIdle;
    std::unique_ptr<KynCoreModel> coreModel;  // declared first: outlives `model`
    std::unique_ptr<KynModel> model;
    std::array<std::int32_t, AnimationSlots> animationIds{};
    std::array<float, 3> motionBlend = {0.6f, 0.1f, 0.3f};
    float scale = 1.0f;
    float lodLevel = 1.0f;

  private:
    // The id in `slot` when it names a loaded animation, else -1.
    std::int32_t SlotAnimation(std::int32_t slot) const;
    // Mixer calls on a slot's animation; nothing for a slot that SlotAnimation rejects.
    void BlendSlot(std::int32_t slot, float weight, float delay);
    void ClearSlot(std::int32_t slot, float delay);
};
