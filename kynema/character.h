// SPDX-License-Identifier: MIT
// A character: a configuration file that names the model files of one
// character, and the loader that reads it into a core model.
//
// Character configuration file (text, extension .cfg), read character by
// character:
//
// - A line ends at CR (13) or LF (10); the end of the file also ends a line.
//   A line longer than kKynConfigLineLimit characters is refused.
//   After a CR exactly one more character is read and dropped, whatever it is,
//   so CR LF is one line end and a CR followed by anything else swallows that
//   character. A byte 26 (Ctrl-Z) is the end of the file.
// - Empty lines and lines whose very first character is '#' are skipped.
// - Every other line is key '=' value: the key is the text before the first
//   '=', the value everything after it. Nothing is trimmed; keys are compared
//   exactly. A line without '=' has an empty key.
// - Keys, acted on in file order:
//
//   | key       | value                                                          |
//   |-----------|----------------------------------------------------------------|
//   | scale     | decimal digits and '.', see KynParseFloat                      |
//   | path      | prefix of the file names on the following lines, joined to     |
//   |           | them without a separator (so it normally ends with '\')        |
//   | skeleton  | the skeleton file (one; a later line replaces it)              |
//   | animation | an animation file; ids follow the lines' order                 |
//   | mesh      | a mesh file                                                    |
//   | material  | a material file; its maps name texture files, joined to the    |
//   |           | path in force at the end of the file                           |
//
//   Any other key, the empty one included, is an error, and so is a file
//   without a skeleton line.
//
// File names: path + value is taken against the working folder first. A
// relative name that does not exist there is looked for against the folder of
// the configuration file, then against each folder above it, nearest first:
// a configuration is written for a working folder that holds it, so the
// bundled "data\zorva.cfg" with path "data\zorva\" loads from any working
// folder. A name found nowhere is used as written (and fails to open).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class KynCoreModel;
class KynModel;

// A character in a "scale" value that is neither a digit nor a '.'.
class KynInvalidFloat : public std::runtime_error {
  public:
    KynInvalidFloat() : std::runtime_error("Invalide float value ") {}
};

// Decimal digits with any number of '.' to a float; the last '.' marks the
// decimal places ("1.2.5" is 12.5). The value is rounded to float after every
// digit and every division by 10. The empty text gives 0. Signs, blanks and
// exponents throw KynInvalidFloat.
float KynParseFloat(const std::string& text);

// The longest configuration line, in characters: no line is ever that long,
// and a file without line ends is not read into memory whole.
inline constexpr std::size_t kKynConfigLineLimit = 64 * 1024;

// A configuration line longer than kKynConfigLineLimit.
class KynConfigLineTooLong : public std::runtime_error {
  public:
    explicit KynConfigLineTooLong(int line) : std::runtime_error("line too long"), line(line) {}
    int GetLine() const { return line; }

  private:
    int line;
};

// Splits a configuration file into key / value pairs by the line rules above.
class KynConfigReader {
  public:
    explicit KynConfigReader(std::istream& input) : input(input) {}

    // The next line that is neither empty nor a comment; false at the end of
    // the file. Throws KynConfigLineTooLong, having read the line only up to
    // the limit, for a longer one.
    bool Next(std::string& key, std::string& value);
    // The 1-based number of the line Next returned last (CR LF counts once).
    int GetLineNumber() const { return lineNumber; }

  private:
    // One raw line; false when the file ended before any character of it.
    bool ReadLine(std::string& line);

    std::istream& input;
    bool ended = false;
    int lineNumber = 0;
};

// Why a character did not load. The message names the configuration file as
// given and, for a problem of one line, the line:
//   data\zorva.cfg line 4: unknown key 'colour'
//   data\zorva.cfg line 9: cannot open data\zorva\walk.kaf: No such file or directory
//   data\zorva.cfg line 2: line too long
//   data\zorva.cfg: names no skeleton
class KynCharacterError : public std::runtime_error {
  public:
    enum Kind {
        CannotOpen,     // the configuration file itself (line 0)
        UnknownKey,     // GetKey() holds the key as written
        InvalidScale,   // the scale value is not a number KynParseFloat reads
        FileNotLoaded,  // a model file is missing or damaged; the reason follows
        LineTooLong,    // a line over kKynConfigLineLimit characters
        NoSkeleton,     // no skeleton line in the whole file (line 0)
    };

    KynCharacterError(Kind kind, std::string filename, int line, std::string key,
                      const std::string& problem);

    Kind GetKind() const { return kind; }
    const std::string& GetFilename() const { return filename; }
    int GetLine() const { return line; }
    const std::string& GetKey() const { return key; }

  private:
    Kind kind;
    std::string filename;
    int line;
    std::string key;
};

// Called before each model file is loaded with the line's key ("skeleton",
// "animation", "mesh", "material") and value as written.
using KynCharacterProgress = std::function<void(const std::string& key, const std::string& value)>;

// One loaded character: its core model with one material thread per material
// (thread j wears material j in set 0), and what the configuration said.
class KynCharacter {
  public:
    // Reads the configuration file and loads every model file it names, in
    // file order. Throws KynCharacterError; prints nothing itself (the
    // library's error record prints its own line for a file it refuses).
    explicit KynCharacter(const std::string& filename, const KynCharacterProgress& progress = {});
    // The same on an open configuration; `filename` names it in messages and
    // places it for the name resolution.
    KynCharacter(std::istream& input, const std::string& filename,
                 const KynCharacterProgress& progress = {});
    ~KynCharacter();
    KynCharacter(KynCharacter&&) noexcept;
    KynCharacter& operator=(KynCharacter&&) noexcept;

    // A new instance with every mesh attached and material set 0 worn, the
    // level of detail full, nothing playing and the bones not yet posed. It
    // shares the core model with the character and keeps it alive, so the
    // character may be destroyed, moved or assigned to before it.
    std::unique_ptr<KynModel> CreateModel() const;

    // The id of the animation line whose file's base name, without its
    // extension, is `name` ("walk" for "walk.kaf"): the first such line that
    // loaded an animation; -1 when there is none.
    int GetAnimationId(const std::string& name) const;

    // path + name as the loader opens it (see "File names" above).
    std::string ResolveFilename(const std::string& name) const;

    const std::string& GetFilename() const { return filename; }
    KynCoreModel* GetCoreModel() const { return coreModel.get(); }
    // The core model as its instances share it: an instance made on it
    // (KynModel(std::shared_ptr<KynCoreModel>)) keeps it alive.
    const std::shared_ptr<KynCoreModel>& GetSharedCoreModel() const { return coreModel; }
    float GetScale() const { return scale; }
    // The path in force at the end of the file.
    const std::string& GetPath() const { return path; }
    // Per "animation" line, in file order: the core model's id (-1 when the
    // line came before the skeleton) and the base name without extension.
    const std::vector<int>& GetAnimationIds() const { return animationIds; }
    const std::vector<std::string>& GetAnimationNames() const { return animationNames; }
    // One message per model file that the library recorded an error for while
    // loading it (a wrong magic or version, a line before the skeleton):
    //   data\zorva.cfg line 6: idle.kaf: Invalid file format
    // Such a file is still in the core model, empty, or (before the skeleton)
    // left out.
    const std::vector<std::string>& GetProblems() const { return problems; }
    // The problems of files that the library refused for what they hold (a wrong
    // magic or version), in the same words; a line before the skeleton is not one.
    const std::vector<std::string>& GetRefusedFiles() const { return refusedFiles; }

  private:
    void Load(std::istream& input, const KynCharacterProgress& progress);

    std::string filename;
    std::string folder;                       // absolute folder of the configuration file
    std::shared_ptr<KynCoreModel> coreModel;  // shared with the instances
    float scale = 1.0f;
    std::string path;
    std::vector<int> animationIds;
    std::vector<std::string> animationNames;
    std::vector<std::string> problems;
    std::vector<std::string> refusedFiles;
};
