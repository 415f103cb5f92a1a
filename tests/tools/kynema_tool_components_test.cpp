// SPDX-License-Identifier: MIT
// kynema-tool's archive and picture commands, run as a child process:
// `entries` checked against an independent reading of the payload layout and
// against zlib, `image` by round trips between the four formats, by hand-read
// headers and, where it is installed, by ImageMagick.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "components/PCX.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using kyntooltest::RunTool;
using kyntooltest::TempFolder;
using kyntooltest::ToolResult;

// A file that cannot be opened gives an empty vector and no error, so a missing output shows up as
// a wrong size or as different bytes in the caller's check.
Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held, which lets a test write one case after another under the same
// name.
void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Reads a little-endian value: the bytes 10 27 00 00 give 0x2710, or 10000. Fewer than four bytes
// left make at() throw std::out_of_range, which ends the test as failed; the Payload reader relies
// on this instead of checking each field.
uint32_t Get32(const Bytes& bytes, size_t at) {
    return uint32_t{bytes.at(at)} | uint32_t{bytes.at(at + 1)} << 8 |
           uint32_t{bytes.at(at + 2)} << 16 | uint32_t{bytes.at(at + 3)} << 24;
}

// The inverse of Get32. It overwrites four bytes in place and does not grow the vector, so the
// field must already exist; otherwise at() throws.
void Put32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Big-endian, the byte order of PNG's integers: 100000 is written as 00 01 86 A0.
void Put32BE(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (24 - 8 * i));
}

ToolResult Tool(const std::vector<std::string>& args, const TempFolder& folder) {
    return RunTool(KYNEMA_TOOL, args, folder.path());
}

// A device that takes no bytes: every write to it fails, the last one
// perhaps only when the file is closed.
constexpr const char* FullDevice = "/dev/full";

// The tool's exit status with its standard output on the full device.
int ToolToFullStdout(const std::vector<std::string>& args) {
    // The redirection needs a shell, so every word of the command is quoted by itself to keep
    // paths with spaces or special characters whole.
    std::string command = kyntooltest::Quote(KYNEMA_TOOL);
    for (const std::string& arg : args) command.append(" ").append(kyntooltest::Quote(arg));
    const int raw = std::system((command + " >" + FullDevice + " 2>/dev/null").c_str());
    // A raw status from system() is not the exit code and has to be unpacked. A shell that did not
    // exit normally gives -1, which cannot be mistaken for the status 1 the callers expect.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// ---------------------------------------------------------------------------
// entries

struct Record {
    std::string name;
    uint32_t unpacked, offset, packed;
    // The damage tests compute field positions from this: the name length is at recordAt, the name
    // 4 bytes on, and the unpacked size, offset and packed size follow the name. For "text.txt" (8
    // characters) these three are at recordAt + 12, + 16 and + 20.
    size_t recordAt;  // where the record starts in the payload
};

// The payload read field by field: count, records (name length, name,
// unpacked, offset, packed), data length, data. Fails the test on any
// inconsistency, including bytes after the data section.
struct Payload {
    std::vector<Record> records;
    Bytes data;

    // Walks the payload once with one cursor, "at", which must be moved past each field before the
    // next is read. Input that ends early throws, either from Get32 or from the check of the
    // name's length.
    explicit Payload(const Bytes& bytes) {
        size_t at = 0;
        const uint32_t count = Get32(bytes, at);
        at += 4;
        for (uint32_t i = 0; i < count; ++i) {
            Record r;
            r.recordAt = at;
            const uint32_t length = Get32(bytes, at);
            // Get32 has just read four bytes at this position, so the subtraction cannot go below
            // zero. Without the check a wrong length would make iterators past the end of the
            // payload, which is undefined behaviour rather than a failed test.
            if (length > bytes.size() - at - 4) throw std::out_of_range("name past the end");
            r.name.assign(bytes.begin() + static_cast<long>(at + 4),
                          bytes.begin() + static_cast<long>(at + 4 + length));
            at += 4 + length;
            r.unpacked = Get32(bytes, at);
            r.offset = Get32(bytes, at + 4);
            r.packed = Get32(bytes, at + 8);
            at += 12;
            records.push_back(r);
        }
        const uint32_t length = Get32(bytes, at);
        at += 4;
        // An EXPECT and not an ASSERT, because an ASSERT returns from the function and cannot be
        // used in a constructor. After a mismatch the data still takes all the bytes that remain.
        EXPECT_EQ(at + length, bytes.size()) << "the data section must end the payload";
        data.assign(bytes.begin() + static_cast<long>(at), bytes.end());
    }

    // The exact text the list command has to print: one line per record in the payload's order,
    // with name, unpacked size, offset and packed size separated by tabs.
    std::string ListLines() const {
        std::string lines;
        for (const Record& r : records)
            lines += r.name + "\t" + std::to_string(r.unpacked) + "\t" + std::to_string(r.offset) +
                     "\t" + std::to_string(r.packed) + "\n";
        return lines;
    }

    // The entry's bytes as zlib reads them (raw Deflate) or as stored.
    Bytes Unpacked(const Record& r) const {
        // Added in 64 bits: in 32 bits an offset of 0xFFFFFFFF and a size of 2 would wrap round to
        // 1 and pass as inside the data.
        if (uint64_t{r.offset} + r.packed > data.size()) {
            ADD_FAILURE() << r.name << " lies outside the data section";
            return {};
        }
        const uint8_t* input = data.data() + r.offset;
        // The record has no flag for its method, so equal sizes are what marks a stored entry. An
        // entry with both sizes 0 also ends here and gives no bytes.
        if (r.packed == r.unpacked) return Bytes(input, input + r.packed);
        Bytes out(r.unpacked + 1);  // one spare byte shows a stream that inflates to more
        z_stream z{};
        // Negative window bits tell zlib to expect a bare Deflate stream, without the zlib header
        // and checksum, and 15 allows the full 32 KB window.
        EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
        z.next_in = const_cast<Bytef*>(input);
        z.avail_in = r.packed;
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // All the input and all the room are given at once, so a single call must reach the end of
        // the stream. Any other result means that the stream is damaged, cut short or longer than
        // the buffer.
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << r.name;
        EXPECT_EQ(z.avail_in, 0u) << r.name << ": the stream must fill its packed size";
        // Cut to what really came out. A stream that gives one byte more than its record says
        // leaves a vector one byte too long, and the caller's comparison fails.
        out.resize(z.total_out);
        inflateEnd(&z);
        return out;
    }
};

// Files to pack, in a subfolder so that the entries take their base names.
struct EntriesTool : ::testing::Test {
    // Lays out three kinds of input: a repetitive text of 5400 bytes (200 lines of 27), 3000 bytes
    // of noise that offer Deflate nothing to shorten, and an empty file.
    EntriesTool() {
        fs::create_directories(folder.path() / "in" / "sub");
        std::string text;
        for (int i = 0; i < 200; ++i)
            text += "line " + std::to_string(i % 7) + " of the overlay text\n";
        Bytes noise(3000);
        // A fixed seed gives the same noise on every run. The top byte of each state is used
        // because the low bits of such a generator repeat after a short period.
        uint32_t state = 12345;
        for (uint8_t& b : noise)
            b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
        // The order is relied on elsewhere: records come out in this order, and tests take index 0
        // for the text and index 2 for the empty file.
        files = {{"in/sub/text.txt", AsBytes(text)}, {"in/noise.bin", noise}, {"in/sub/empty", {}}};
        for (const auto& [name, bytes] : files) WriteBytes(folder.path() / name, bytes);
    }
    ToolResult Run(std::vector<std::string> args) {
        // The arguments come by value, so the command word can be put in front without changing
        // the caller's list, which some tests go on to print.
        args.insert(args.begin(), "entries");
        return Tool(args, folder);
    }
    std::string At(const std::string& name) const { return (folder.path() / name).string(); }
    // Packs the files (deflated) into payload.bin.
    Bytes Pack() {
        std::vector<std::string> args = {"pack", At("payload.bin")};
        for (const auto& file : files) args.push_back(At(file.first));
        EXPECT_EQ(Run(args).status, 0);
        return ReadBytes(At("payload.bin"));
    }

    TempFolder folder{"kynema-tool-entries"};
    std::vector<std::pair<std::string, Bytes>> files;
};

// Packs with and without compression and checks the result in two ways: the Payload reader and
// zlib go over the written file first, and only then are the tool's own list and extract compared
// with what they found. An error shared by the tool's writer and reader would therefore still
// show.
TEST_F(EntriesTool, PackListExtractRoundTrip) {
    for (const bool store : {false, true}) {
        SCOPED_TRACE(store ? "--store" : "deflated");
        std::vector<std::string> args = {"pack"};
        if (store) args.push_back("--store");
        args.push_back(At("payload.bin"));
        for (const auto& file : files) args.push_back(At(file.first));
        const ToolResult packed = Run(args);
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(packed.out, "");

        const Payload payload(ReadBytes(At("payload.bin")));
        // Must stop the test on a mismatch, since the loop below indexes the records by the files'
        // positions.
        ASSERT_EQ(payload.records.size(), files.size());
        uint32_t offset = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            const Record& r = payload.records[i];
            // Entries carry the base name alone: in/sub/text.txt is packed as text.txt.
            EXPECT_EQ(r.name, fs::path(files[i].first).filename().string());
            EXPECT_EQ(r.unpacked, files[i].second.size());
            // The running sum of the packed sizes is where the next entry has to start, so a gap
            // or an overlap shows at the first entry it affects.
            EXPECT_EQ(r.offset, offset) << "entries follow one another in the data section";
            offset += r.packed;
            if (store) {
                EXPECT_EQ(r.packed, r.unpacked) << r.name;
            }
            EXPECT_EQ(payload.Unpacked(r), files[i].second) << r.name;
        }
        // The sum after the last entry must be the whole data section, so no bytes lie behind it
        // that no record refers to.
        EXPECT_EQ(offset, payload.data.size());
        if (!store) {
            // For the 5400 bytes of text this asks for fewer than 1350 packed bytes.
            EXPECT_LT(payload.records[0].packed, payload.records[0].unpacked / 4)
                << "text deflates well";
        }

        const ToolResult list = Run({"list", At("payload.bin")});
        ASSERT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(list.out, payload.ListLines());
        EXPECT_EQ(list.err, "");

        for (const Record& r : payload.records) {
            const Bytes bytes = payload.Unpacked(r);
            // A std::string built from a range keeps zero bytes, so binary entries can be compared
            // with the captured output as well.
            const std::string expected(bytes.begin(), bytes.end());
            const ToolResult toStdout = Run({"extract", At("payload.bin"), r.name, "-"});
            EXPECT_EQ(toStdout.status, 0) << toStdout.err;
            EXPECT_EQ(toStdout.out, expected) << r.name;
            const ToolResult toFile = Run({"extract", At("payload.bin"), r.name, At("out.bin")});
            EXPECT_EQ(toFile.status, 0) << toFile.err;
            EXPECT_EQ(toFile.out, "");
            ASSERT_TRUE(fs::exists(At("out.bin")))
                << r.name << ": an empty entry still makes its file";
            EXPECT_EQ(kyntooltest::ReadText(At("out.bin")), expected) << r.name;
            // Removed so that the next entry's existence check cannot be met by this entry's file.
            fs::remove(At("out.bin"));
        }
    }
}

// Each damaged payload is a copy of one good payload with a single thing changed, so the message
// the tool gives can come only from that change. Positions are computed from the Payload reader's
// records and not written as numbers.
TEST_F(EntriesTool, MissingNamesAndDamagedPayloadsExitOneWithAMessage) {
    const Bytes good = Pack();
    const Payload payload(good);
    const Record& text = payload.records[0];
    // The data section is the last part of the payload, so its start is the total size less its
    // own size.
    const size_t dataAt = good.size() - payload.data.size();

    // First byte of the text's Deflate stream: BFINAL 1, BTYPE 3 (reserved).
    Bytes badBlock = good;
    badBlock[dataAt + text.offset] = 0x07;
    // The text entry's offset pointing past the data section.
    Bytes outside = good;
    // Skips the name length (4), the name and the unpacked size (4) to reach the offset field. An
    // offset equal to the section's size is the first one at which no byte of the text is left.
    Put32(outside, text.recordAt + 4 + text.name.size() + 4,
          static_cast<uint32_t>(payload.data.size()));
    // A count of entries larger than the bytes could hold.
    Bytes hugeCount = good;
    // The largest count that is still positive as a signed 32-bit number, so a check for negative
    // counts would not catch it.
    Put32(hugeCount, 0, 0x7FFFFFFF);
    // The text entry's packed size cut in half: its stream runs out there.
    const uint32_t half = text.packed / 2;
    Bytes cut = good;
    // The packed size is the last of the record's three numbers, 8 bytes after the name. The bytes
    // in the data section stay as they were; only the stretch the entry claims is shorter.
    Put32(cut, text.recordAt + 4 + text.name.size() + 8, half);
    // The text entry's unpacked size negative.
    Bytes negative = good;
    // Stored as FB FF FF FF. The field has to be read as signed for the message to show -5 and not
    // 4294967291.
    Put32(negative, text.recordAt + 4 + text.name.size(), static_cast<uint32_t>(-5));
    // The empty entry's offset past the data section.
    const Record& empty = payload.records[2];
    Bytes emptyOutside = good;
    // Ten bytes beyond the end, so the entry lies outside whatever its packed size is. A reader
    // that skips the range check for entries without content would miss it.
    Put32(emptyOutside, empty.recordAt + 4 + empty.name.size() + 4,
          static_cast<uint32_t>(payload.data.size() + 10));
    // The data length in the payload is unchanged, so it now promises 5 bytes more than there are;
    // the next copy has the opposite error, one byte too many.
    Bytes truncated(good.begin(), good.end() - 5);
    Bytes trailing = good;
    trailing.push_back(0);

    // Decoding errors name the payload, the entry and where the decoding stopped.
    const std::string payloadName = At("case.bin");
    // Builds the end of a decoding message, which gives the stopping place twice: counted from the
    // entry's first packed byte and counted from the start of the payload. The second is the first
    // plus the start of the data section and the entry's offset in it.
    auto stopped = [&](size_t at, uint32_t packed) {
        return " (decoding stopped at byte " + std::to_string(at) + " of its " +
               std::to_string(packed) + " packed bytes, byte " +
               std::to_string(dataAt + text.offset + at) + " of the payload)";
    };
    struct Case {
        const char* what;
        Bytes payload;
        std::vector<std::string> command;  // after the payload's name: the list/extract rest
        std::string message;
    };
    // Messages are searched for as parts of the error output. The full ones begin with the
    // payload's path because case.bin is written anew for each case. The cut stream is expected to
    // stop at its last byte, so both numbers of that message are half.
    const Case cases[] = {
        {"missing name", good, {"extract", "nothing.txt"}, "no entry named \"nothing.txt\""},
        {"names are compared with their case", good, {"extract", "TEXT.TXT"}, "no entry named"},
        {"reserved block type",
         badBlock,
         {"extract", "text.txt"},
         payloadName + ": entry \"text.txt\": Inflate error #1" + stopped(0, text.packed)},
        {"stream cut short",
         cut,
         {"extract", "text.txt"},
         payloadName + ": entry \"text.txt\": Inflate error: the input ends inside the stream" +
             stopped(half, half)},
        {"entry outside the data",
         outside,
         {"extract", "text.txt"},
         payloadName + ": Entry \"text.txt\" lies outside the archive's data"},
        {"negative unpacked size",
         negative,
         {"extract", "text.txt"},
         payloadName + ": Entry \"text.txt\" has a negative unpacked size (-5)"},
        {"empty entry outside the data",
         emptyOutside,
         {"extract", "empty"},
         payloadName + ": Entry \"empty\" lies outside the archive's data"},
        {"huge count, list", hugeCount, {"list"}, "not an archive payload"},
        {"huge count, extract", hugeCount, {"extract", "text.txt"}, "not an archive payload"},
        {"truncated, list", truncated, {"list"}, "not an archive payload"},
        {"truncated, extract", truncated, {"extract", "text.txt"}, "not an archive payload"},
        {"bytes after the data section", trailing, {"list"}, "follow its data section"},
    };
    for (const Case& c : cases) {
        const bool extract = c.command[0] == "extract";
        // Extraction runs once to standard output and once to a file, as either could leave
        // partial output behind. A list command has no output argument and runs only in the first
        // round.
        for (const std::string out : {"-", "out.bin"}) {
            if (!extract && out != "-") continue;
            SCOPED_TRACE(std::string(c.what) + (extract ? ", to " + out : ""));
            WriteBytes(At("case.bin"), c.payload);
            std::vector<std::string> args = {c.command[0], At("case.bin")};
            // The payload's path goes between the command word and the rest: {"extract",
            // "text.txt"} becomes extract, case.bin, text.txt and then the output.
            args.insert(args.end(), c.command.begin() + 1, c.command.end());
            if (extract) args.push_back(out == "-" ? out : At(out));
            const ToolResult result = Run(args);
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_FALSE(fs::exists(At("out.bin"))) << "nothing is written for a failed extraction";
        }
    }

    const ToolResult missingFile = Run({"list", At("absent.bin")});
    EXPECT_EQ(missingFile.status, 1);
    EXPECT_NE(missingFile.err.find("absent.bin"), std::string::npos) << missingFile.err;
}

// Refusals have to come while packing, when the input files are still at hand. Each run fails for
// another reason: a repeated base name, a folder and a missing file.
TEST_F(EntriesTool, PackRefusesWhatCouldNotBeExtractedAgain) {
    // Two files of one base name: the second entry could never be found.
    WriteBytes(At("in/text.txt"), AsBytes("other"));
    const ToolResult twice =
        Run({"pack", At("payload.bin"), At("in/sub/text.txt"), At("in/text.txt")});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("already packed as \"text.txt\""), std::string::npos) << twice.err;
    // A folder opens like a file but cannot be read.
    const ToolResult folderArg = Run({"pack", At("payload.bin"), At("in/sub")});
    EXPECT_EQ(folderArg.status, 1);
    EXPECT_NE(folderArg.err.find("Cannot read file"), std::string::npos) << folderArg.err;
    const ToolResult absent = Run({"pack", At("payload.bin"), At("in/absent")});
    EXPECT_EQ(absent.status, 1);
    EXPECT_NE(absent.err.find("Cannot open file"), std::string::npos) << absent.err;
    // One check covers all three runs: they name the same output, and this test does not call
    // Pack(), so the file could come only from a run that should have failed.
    EXPECT_FALSE(fs::exists(At("payload.bin")));
}

// Covers the four ways the command writes: an extracted file, a packed payload, an extracted entry
// on standard output and a listing. Small output may sit in a buffer until the stream is flushed
// or closed, so checking each write alone would not be enough to return 1.
TEST_F(EntriesTool, WriteErrorsExitOne) {
    if (!fs::exists(FullDevice)) GTEST_SKIP() << FullDevice << " is missing";
    Pack();
    const ToolResult toFile = Run({"extract", At("payload.bin"), "text.txt", FullDevice});
    EXPECT_EQ(toFile.status, 1);
    EXPECT_NE(toFile.err.find("Cannot write file"), std::string::npos) << toFile.err;
    const ToolResult pack = Run({"pack", FullDevice, At("in/sub/text.txt")});
    EXPECT_EQ(pack.status, 1);
    EXPECT_NE(pack.err.find("Cannot write file"), std::string::npos) << pack.err;
    EXPECT_EQ(ToolToFullStdout({"entries", "extract", At("payload.bin"), "text.txt", "-"}), 1);
    EXPECT_EQ(ToolToFullStdout({"entries", "list", At("payload.bin")}), 1);
}

// Status 2 is for a wrong command line and status 1 for a command that was understood but failed.
// With --store taken as an option, the last case is left with a payload name and no files to pack.
TEST_F(EntriesTool, UsageErrorsExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"unpack", At("payload.bin")},
        {"list"},
        {"list", At("payload.bin"), "extra"},
        {"extract", At("payload.bin"), "text.txt"},
        {"pack", At("payload.bin")},
        {"pack", "--store", At("payload.bin")},
    };
    // The payload must exist, so that the cases naming it fail for their arguments and not for a
    // missing file.
    Pack();
    for (const auto& args : cases) {
        const ToolResult result = Run(args);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
        EXPECT_NE(result.err.find("usage: kynema-tool entries"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// The payload of the demo form's archive, from its hex block in the form file.
Bytes DemoPayload() {
    const std::string form =
        kyntooltest::ReadText(fs::path(KYNEMA_SOURCE_DIR) / "demo" / "DZorvaDemo2a.dfm");
    // Each search starts where the one before ended, and a failed one hands npos on, so the single
    // check below covers a missing property, opening brace or closing brace.
    const size_t property = form.find("Entries = {");
    const size_t start = property == std::string::npos ? property : form.find('{', property);
    const size_t end = start == std::string::npos ? start : form.find('}', start);
    if (end == std::string::npos) {
        ADD_FAILURE() << "the form file has no Entries block";
        return {};
    }
    std::string hex;
    // Takes only the hex digits between the braces, which drops the line breaks and indentation of
    // the block.
    for (size_t i = start + 1; i < end; ++i)
        if (std::isxdigit(static_cast<unsigned char>(form[i]))) hex += form[i];
    Bytes bytes;
    // Two digits make a byte, the high one first: "3D" gives 61. A single digit left over at the
    // end is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Checks the tool on an archive it did not write in this test. The same bytes are given once as a
// bare payload and once inside the form file, and both ways must list and extract alike.
TEST_F(EntriesTool, TheDemoArchiveListsAndExtractsItsFiveImages) {
    const Bytes bytes = DemoPayload();
    WriteBytes(At("demo.bin"), bytes);
    const Payload payload(bytes);
    struct Image {
        const char* name;
        uint32_t width, height, bytesPerPixel;
    };
    const Image images[] = {{"menu32.TEX", 256, 256, 4},
                            {"Cursor32.TEX", 32, 32, 4},
                            {"lod32.TEX", 256, 64, 4},
                            {"fps24.tex", 256, 16, 3},
                            {"logo32.TEX", 128, 128, 4}};
    // Stops the test on a mismatch, because the loop below takes records by the table's index.
    ASSERT_EQ(payload.records.size(), std::size(images));

    const std::string form = (fs::path(KYNEMA_SOURCE_DIR) / "demo" / "DZorvaDemo2a.dfm").string();
    for (const std::string& source : {At("demo.bin"), form}) {
        const ToolResult list = Run({"list", source});
        ASSERT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(list.out, payload.ListLines()) << source;
    }

    uint32_t offset = 0;
    for (size_t i = 0; i < std::size(images); ++i) {
        const Record& r = payload.records[i];
        const Image& image = images[i];
        SCOPED_TRACE(image.name);
        EXPECT_EQ(r.name, image.name);
        // A header of 12 bytes and the pixels without padding: fps24.tex takes 12 + 256 * 16 * 3 =
        // 12300 bytes.
        EXPECT_EQ(r.unpacked, 12 + image.width * image.height * image.bytesPerPixel);
        EXPECT_EQ(r.offset, offset);
        EXPECT_LT(r.packed, r.unpacked);
        offset += r.packed;

        const ToolResult extracted = Run({"extract", At("demo.bin"), image.name, "-"});
        ASSERT_EQ(extracted.status, 0) << extracted.err;
        const Bytes tex = AsBytes(extracted.out);
        const ToolResult fromForm = Run({"extract", form, image.name, "-"});
        EXPECT_EQ(fromForm.status, 0) << fromForm.err;
        EXPECT_EQ(AsBytes(fromForm.out), tex) << "the form file holds the same archive";
        EXPECT_EQ(tex, payload.Unpacked(r)) << "the own decoder and zlib agree";
        // Must hold before the header is read below, since tex[0] to tex[3] are not checked
        // against the size.
        ASSERT_EQ(tex.size(), r.unpacked);
        EXPECT_EQ(tex[0], 0x3D);
        EXPECT_EQ(tex[1], 0xDD);
        // Bytes 2 and 3 hold the bytes per pixel, low byte first, then come width and height as
        // 32-bit numbers at 4 and 8.
        EXPECT_EQ(tex[2] | tex[3] << 8, static_cast<int>(image.bytesPerPixel));
        EXPECT_EQ(Get32(tex, 4), image.width);
        EXPECT_EQ(Get32(tex, 8), image.height);
    }
    EXPECT_EQ(offset, payload.data.size());
}

// A form file is read for the archive of its first TZIPFile object; the
// object's other properties, other objects and the hex block's line breaks
// do not matter.
TEST_F(EntriesTool, FormFilesGiveTheirArchive) {
    // Writes the packed payload as the hex block of a form file, 32 bytes to a line, and sets it
    // into several forms. The listing must be the one the bare payload gives.
    const Bytes bytes = Pack();
    std::string hex;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // True for the first byte too, so the block starts on a new line after the opening brace.
        if (i % 32 == 0) hex += "\n      ";
        static const char digits[] = "0123456789ABCDEF";
        // The high half of the byte comes first: 0xAF becomes "AF".
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    // Two traps ahead of the archive: a caption whose text is the word end, and a nested object
    // that closes with a real end. A reader that stops at the first end it meets would miss the
    // archive.
    const std::string head =
        "object Form1: TForm1\n  Caption = 'end'\n  object Panel1: TPanel\n  end\n";
    struct Case {
        const char* what;
        std::string form;
        int status;
        std::string out;      // list's output
        const char* message;  // on stderr
    };
    const Payload payload(bytes);
    const Case cases[] = {
        {"an archive",
         head + "  object ZIPFile1: TZIPFile\n    Tag = 3\n    Entries = {" + hex +
             "}\n  end\nend\n",
         0, payload.ListLines(), ""},
        {"CR LF lines",
         "object Form1: TForm1\r\n  object Z: TZIPFile\r\n    Entries = {" + hex +
             "}\r\n  end\r\nend\r\n",
         0, payload.ListLines(), ""},
        {"an archive without entries", head + "  object ZIPFile1: TZIPFile\n  end\nend\n", 0, "",
         ""},
        {"no archive", head + "end\n", 1, "", "no TZIPFile object"},
        {"no closing brace", head + "  object Z: TZIPFile\n    Entries = {" + hex + "\n", 1, "",
         "no closing brace"},
        {"not hex", head + "  object Z: TZIPFile\n    Entries = {00 0G}\n  end\nend\n", 1, "",
         "not a hex digit"},
        {"not binary", head + "  object Z: TZIPFile\n    Entries = 5\n  end\nend\n", 1, "",
         "not a binary value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(At("form.dfm"), AsBytes(c.form));
        const ToolResult list = Run({"list", At("form.dfm")});
        EXPECT_EQ(list.status, c.status);
        EXPECT_EQ(list.out, c.out);
        EXPECT_NE(list.err.find(c.message), std::string::npos) << list.err;
        // Only forms whose archive lists entries can give the text back. Extraction must find the
        // archive in the form by the same rules as the listing does.
        if (c.status == 0 && !c.out.empty()) {
            const ToolResult extracted = Run({"extract", At("form.dfm"), "text.txt", "-"});
            EXPECT_EQ(extracted.status, 0) << extracted.err;
            EXPECT_EQ(AsBytes(extracted.out), files[0].second);
        }
    }
}

// ---------------------------------------------------------------------------
// image convert

struct Picture {
    int width = 0, height = 0;
    Bytes rgb;  // top row first
    // Compares the sides as well as the bytes, so the same pixels in another shape, such as 16 x
    // 33 for 33 x 16, are not equal.
    bool operator==(const Picture&) const = default;
};

Bytes EncodePPM(const Picture& p) {
    // The comment line in the header is there for the tool's reader, which has to skip it to find
    // the width.
    Bytes out = AsBytes("P6\n# made by the test\n" + std::to_string(p.width) + " " +
                        std::to_string(p.height) + "\n255\n");
    out.insert(out.end(), p.rgb.begin(), p.rgb.end());
    return out;
}

// A binary PPM of any writer: header fields between whitespace and comments.
Picture DecodePPM(const Bytes& file) {
    // Stays 0 x 0 without pixels on every early return, so a file that cannot be read as a PPM
    // differs from any real picture the tests compare it with.
    Picture p;
    size_t at = 2;
    // Skips white space and comments that run to the end of their line, then reads one decimal
    // number. It gives 0 where no digit follows, and stops at the end of the file.
    auto number = [&] {
        while (at < file.size() && (std::isspace(file[at]) || file[at] == '#'))
            if (file[at] == '#')
                while (at < file.size() && file[at] != '\n') ++at;
            else
                ++at;
        int value = 0;
        while (at < file.size() && std::isdigit(file[at])) value = value * 10 + (file[at++] - '0');
        return value;
    };
    if (file.size() < 2 || file[0] != 'P' || file[1] != '6') return p;
    // Initializers in one declaration run from left to right, so the three calls read the fields
    // in the order of the header.
    const int width = number(), height = number(), maxval = number();
    // Exactly one byte separates the header from the pixels. Skipping all white space here would
    // eat pixel bytes that happen to be 10 or 32.
    ++at;
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    // The size must match exactly, so missing pixels and extra bytes after them are both refused.
    if (maxval != 255 || at + size != file.size()) return p;
    p.width = width;
    p.height = height;
    p.rgb.assign(file.begin() + static_cast<long>(at), file.end());
    return p;
}

// 33 x 16 pixels (odd rows, not square) of exactly 256 colours, in runs of
// two and one longer run at the end; `extra` colours the last pixel with a
// 257th colour.
Picture Colours256(bool extra = false) {
    Picture p{33, 16, {}};
    // There are 528 pixels. Two in a row share a colour, up to colour 255, which starts at pixel
    // 510 and also takes the rest, 18 pixels in all.
    for (int i = 0; i < p.width * p.height; ++i) {
        const int k = extra && i == p.width * p.height - 1 ? 256 : std::min(i / 2, 255);
        // Red alone tells the colours 0 to 255 apart. Colour 256 wraps to red 0 and green 3, the
        // same as colour 0, and differs from it only in blue, 101 instead of 1, so a count of
        // colours has to look at all three channels.
        p.rgb.insert(p.rgb.end(), {static_cast<uint8_t>(k), static_cast<uint8_t>(k * 7 + 3),
                                   static_cast<uint8_t>(k / 256 * 100 + 1)});
    }
    return p;
}

struct ImageTool : ::testing::Test {
    // The tool is given no format: it goes by the two extensions, so the names a test chooses
    // decide which conversion runs.
    ToolResult Convert(const std::string& in, const std::string& out) {
        return Tool({"image", "convert", At(in), At(out)}, folder);
    }
    std::string At(const std::string& name) const { return (folder.path() / name).string(); }
    // A missing file reads as no bytes and decodes to the 0 x 0 picture, so the comparison in the
    // test fails instead of this call.
    Picture ReadPPM(const std::string& name) const { return DecodePPM(ReadBytes(At(name))); }

    TempFolder folder{"kynema-tool-image"};
};

// Runs all 25 pairs, a format with itself included. The middle conversion of each chain is the
// pair being tested; the first brings the picture into its input format and the last brings the
// result back to a PPM that the test can decode.
TEST_F(ImageTool, EveryPairOfFormatsKeepsThePixels) {
    const Picture picture = Colours256();
    WriteBytes(At("source.ppm"), EncodePPM(picture));
    const char* formats[] = {"pcx", "tex", "png", "ppm", "raw"};
    for (const char* from : formats) {
        for (const char* to : formats) {
            SCOPED_TRACE(std::string(from) + " to " + to);
            const std::string a = std::string("a.") + from, b = std::string("b.") + to;
            for (const auto& [in, out] :
                 {std::pair{std::string("source.ppm"), a}, {a, b}, {b, std::string("c.ppm")}}) {
                const ToolResult result = Convert(in, out);
                // Stops at the first failure, because the next conversion reads this one's output,
                // and a file left by an earlier pair could otherwise take its place.
                ASSERT_EQ(result.status, 0) << in << " to " << out << ": " << result.err;
                EXPECT_EQ(result.out, "");
            }
            EXPECT_EQ(ReadPPM("c.ppm"), picture);
        }
    }
}

TEST_F(ImageTool, TexFilesHaveTheirHeaderAndAlphaSurvivesPNG) {
    // RGB: from a PPM, header by hand.
    WriteBytes(At("rgb.ppm"), EncodePPM(Colours256()));
    ASSERT_EQ(Convert("rgb.ppm", "rgb.tex").status, 0);
    const Bytes tex = ReadBytes(At("rgb.tex"));
    // The two marker bytes, 3 bytes per pixel in 16 bits, then the width 33 and height 16 in 32
    // bits, all with the low byte first.
    const Bytes header = {0x3D, 0xDD, 3, 0, 33, 0, 0, 0, 16, 0, 0, 0};
    // Rows are not padded: each takes 33 * 3 = 99 bytes, which would show as a longer file if rows
    // were rounded up to a multiple of 4.
    ASSERT_EQ(tex.size(), 12u + 33 * 16 * 3);
    EXPECT_EQ(Bytes(tex.begin(), tex.begin() + 12), header);
    EXPECT_EQ(Bytes(tex.begin() + 12, tex.end()), Colours256().rgb);

    // RGBA: TEX to PNG and back gives the same file; formats without alpha refuse it.
    Bytes rgba = {0x3D, 0xDD, 4, 0, 5, 0, 0, 0, 3, 0, 0, 0};
    // Alpha runs from 0 to 252, so no pixel is opaque. The first pixel is fully transparent but
    // has the colour (0, 40, 200), which a conversion that clears or premultiplies such pixels
    // would lose.
    for (int i = 0; i < 15; ++i)
        rgba.insert(rgba.end(), {static_cast<uint8_t>(i * 17), 40, static_cast<uint8_t>(200 - i),
                                 static_cast<uint8_t>(i * 18)});
    WriteBytes(At("rgba.tex"), rgba);
    ASSERT_EQ(Convert("rgba.tex", "rgba.png").status, 0);
    ASSERT_EQ(Convert("rgba.png", "back.tex").status, 0);
    EXPECT_EQ(ReadBytes(At("back.tex")), rgba);
    for (const char* out : {"rgba.pcx", "rgba.ppm"}) {
        const ToolResult result = Convert("rgba.tex", out);
        EXPECT_EQ(result.status, 1) << out;
        EXPECT_NE(result.err.find("transparent pixels"), std::string::npos) << result.err;
        // The refusal must come before the output file is made, or must take it away again.
        EXPECT_FALSE(fs::exists(At(out)));
    }
}

// Raw textures: width, height, depth as int32, rows top first; the bundled
// characters' own files convert to PNG and back unchanged.
TEST_F(ImageTool, RawTexturesHaveTheirHeaderAndTheBundledOnesRoundTrip) {
    WriteBytes(At("rgb.ppm"), EncodePPM(Colours256()));
    ASSERT_EQ(Convert("rgb.ppm", "rgb.raw").status, 0);
    const Bytes raw = ReadBytes(At("rgb.raw"));
    ASSERT_EQ(raw.size(), 12u + 33 * 16 * 3);
    // No marker bytes here: width 33, height 16 and depth 3, each in four bytes with the low byte
    // first.
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 12), (Bytes{33, 0, 0, 0, 16, 0, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(Bytes(raw.begin() + 12, raw.end()), Colours256().rgb);

    Bytes rgba = {0x3D, 0xDD, 4, 0, 5, 0, 0, 0, 3, 0, 0, 0};
    for (int i = 0; i < 15; ++i)
        rgba.insert(rgba.end(), {static_cast<uint8_t>(i * 17), 40, static_cast<uint8_t>(200 - i),
                                 static_cast<uint8_t>(i * 18)});
    WriteBytes(At("rgba.tex"), rgba);
    ASSERT_EQ(Convert("rgba.tex", "rgba.raw").status, 0);
    // Byte 8 is the low byte of the depth, so 4 shows that the alpha channel was kept.
    EXPECT_EQ(ReadBytes(At("rgba.raw"))[8], 4);
    ASSERT_EQ(Convert("rgba.raw", "back.tex").status, 0);
    // The way back through the raw format must give the whole TEX file again, header included, and
    // not only equal pixels.
    EXPECT_EQ(ReadBytes(At("back.tex")), rgba);

    const fs::path data = fs::path(KYNEMA_SOURCE_DIR) / "data";
    for (const char* texture : {"paladin/surcoat.raw", "skeleton/bone.raw"}) {
        SCOPED_TRACE(texture);
        const ToolResult toPNG =
            Tool({"image", "convert", (data / texture).string(), At("t.png")}, folder);
        ASSERT_EQ(toPNG.status, 0) << toPNG.err;
        ASSERT_EQ(Convert("t.png", "t.raw").status, 0);
        // A comparison of whole files: sides, depth and row order have to survive the PNG in
        // between, as well as the colours.
        EXPECT_EQ(ReadBytes(At("t.raw")), ReadBytes(data / texture));
    }
}

TEST_F(ImageTool, PCXToPCXKeepsIndicesAndPalette) {
    // Slots 0 and 200 hold the same colour, and most slots are unused: a
    // conversion through colours would renumber them.
    TPCXImage pcx;
    pcx.SetPixelFormat(TPixelFormat::pf8bit);
    pcx.SetSize(9, 4);
    pcx.Palette()[0] = {10, 20, 30, 0};
    pcx.Palette()[200] = {10, 20, 30, 0};
    pcx.Palette()[255] = {255, 0, 128, 0};
    // Each row of 9 has index 0 three times, index 200 four times and index 255 twice.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x)
            pcx.ScanLine(y)[x] = static_cast<uint8_t>(x < 3 ? 0 : x < 7 ? 200 : 255);
    pcx.SaveToFile(At("in.pcx"));
    const ToolResult result = Convert("in.pcx", "out.pcx");
    ASSERT_EQ(result.status, 0) << result.err;
    // Compares the files and not the pictures: with slots 0 and 200 of one colour, merging them
    // would change no visible pixel.
    EXPECT_EQ(ReadBytes(At("out.pcx")), ReadBytes(At("in.pcx")));
}

TEST_F(ImageTool, WriteErrorsExitOne) {
    if (!fs::exists(FullDevice)) GTEST_SKIP() << FullDevice << " is missing";
    WriteBytes(At("source.ppm"), EncodePPM(Colours256()));
    for (const char* out : {"full.pcx", "full.tex", "full.png", "full.ppm"}) {
        // The tool picks the format by the extension, which the device's own name lacks. A link
        // with a fitting name leads each format's writer to the full device.
        fs::create_symlink(FullDevice, At(out));
        const ToolResult result = Convert("source.ppm", out);
        EXPECT_EQ(result.status, 1) << out;
        EXPECT_NE(result.err.find(out), std::string::npos) << result.err;
    }
}

// The picture differs from the one of 256 colours only in its last pixel, so this tests the limit
// at the first count above it.
TEST_F(ImageTool, MoreThan256ColoursCannotBecomePCX) {
    WriteBytes(At("many.ppm"), EncodePPM(Colours256(true)));
    // The same picture must convert to formats without a palette. This shows that the later
    // refusals are due to PCX, and it makes the other two input files.
    ASSERT_EQ(Convert("many.ppm", "many.png").status, 0);
    ASSERT_EQ(Convert("many.ppm", "many.tex").status, 0);
    for (const char* in : {"many.ppm", "many.png", "many.tex"}) {
        const ToolResult result = Convert(in, "many.pcx");
        EXPECT_EQ(result.status, 1) << in;
        EXPECT_NE(result.err.find("at most 256 colours"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(fs::exists(At("many.pcx")));
    }
}

// Takes files the tool has just written and changes one property in each, or builds files by hand
// whose headers announce too much. Status 2 is for names and arguments that cannot be right for
// any input, status 1 for files that fail.
TEST_F(ImageTool, BadArgumentsExitTwoAndDamagedInputsExitOne) {
    WriteBytes(At("good.ppm"), EncodePPM(Colours256()));
    for (const char* out : {"good.pcx", "good.tex", "good.png"})
        ASSERT_EQ(Convert("good.ppm", out).status, 0);
    const Bytes pcx = ReadBytes(At("good.pcx")), tex = ReadBytes(At("good.tex")),
                png = ReadBytes(At("good.png"));
    Bytes badMarker = pcx;
    // An 8-bit PCX ends with a marker byte and 256 palette entries of 3 bytes, so the marker is 1
    // + 768 = 769 bytes from the end. The right value is 12.
    badMarker[badMarker.size() - 769] = 11;
    Bytes badMagic = tex;
    badMagic[0] = 0x3E;
    fs::create_directories(At("folder.tex"));
    // A PCX of 8192 x 8193 pixels in runs of 63, just over the most this tool
    // converts, whose palette marker is wrong: refused for its size from the
    // header, before the picture class decodes (and would refuse) it.
    // Manufacturer 10, version 5, encoding 1, 8 bits; Xmin, Ymin 0; Xmax 8191,
    // Ymax 8192; one plane of 8192 bytes per line.
    Bytes hugePCX = {10, 5, 1, 8, 0, 0, 0, 0, 0xFF, 0x1F, 0x00, 0x20};
    // The header always takes 128 bytes, and the fields not set here stay 0.
    hugePCX.resize(128);
    // Byte 65 is the number of colour planes, and bytes 66 and 67 are the bytes per line with the
    // low byte first: 0x2000 is 8192.
    hugePCX[65] = 1;
    hugePCX[67] = 0x20;
    const size_t hugePixels = size_t{8192} * 8193;
    // In PCX run coding a byte of 0xC0 or more gives a run length in its low six bits and the next
    // byte is the value, so 0xFF and 0 stand for 63 pixels of index 0.
    for (size_t i = 0; i < hugePixels / 63; ++i) hugePCX.insert(hugePCX.end(), {0xFF, 0});
    // The 67117056 pixels make 1065350 full runs and leave 6, so the last run is 0xC6 and 0. The
    // 11 after it stands where the palette marker 12 belongs.
    hugePCX.insert(hugePCX.end(), {static_cast<uint8_t>(0xC0 + hugePixels % 63), 0, 11});
    hugePCX.resize(hugePCX.size() + 768);
    // A three-plane (24-bit) PCX whose bytes would pass for an 8-bit one
    // (its first 10 data bytes the 300 pixels, the next one 12).
    Bytes planesPCX = hugePCX;
    // Keeps only the header of the huge picture and drops its data; the sides, planes and line
    // length are then overwritten.
    planesPCX.resize(128);
    // The low byte first: 43 + 1 * 256 is 299, the last column of 300.
    planesPCX[8] = 43;  // Xmax 299
    planesPCX[9] = 1;
    // Ymax 0 leaves a single row.
    planesPCX[10] = planesPCX[11] = 0;
    planesPCX[65] = 3;
    planesPCX[66] = 44;  // 300 bytes per line
    planesPCX[67] = 1;
    // Four runs of 63 and one of 48 (0xF0) make the 300 pixels of one plane in 10 bytes. The 12
    // then stands exactly where an 8-bit file has its palette marker, so only the plane count in
    // the header tells the two kinds apart.
    planesPCX.insert(planesPCX.end(), {0xFF, 1, 0xFF, 1, 0xFF, 1, 0xFF, 1, 0xF0, 1, 12});
    planesPCX.resize(128 + 10 + 769);
    // A PNG whose header announces 100000 x 100000 pixels: refused from the
    // header, not when its data turns out too short.
    Bytes hugePNG = png;
    // After the 8-byte signature come the length and type of the first chunk, 4 bytes each, so the
    // width is at 16 and the height at 20.
    for (size_t at : {16, 20}) Put32BE(hugePNG, at, 100000);
    // The chunk's checksum covers its type and its 13 data bytes, 17 in all from byte 12, and is
    // stored right after them at 29. Without a new one a PNG reader would complain about the
    // checksum and not about the size.
    Put32BE(hugePNG, 29, static_cast<uint32_t>(crc32(0, &hugePNG[12], 17)));
    // Raw textures: the largest sides with no pixels, and a depth of 5.
    Bytes hugeRaw(12);
    // Each side alone is at the limit and allowed. The refusal has to come from their product,
    // 268435456 pixels, and before the missing pixels are noticed.
    Put32(hugeRaw, 0, 16384);
    Put32(hugeRaw, 4, 16384);
    Put32(hugeRaw, 8, 4);
    Bytes deepRaw = hugeRaw;
    Put32(deepRaw, 0, 1);
    Put32(deepRaw, 4, 1);
    Put32(deepRaw, 8, 5);
    // Gives the single pixel its 5 bytes, so that the size fits the header and only the depth is
    // wrong.
    deepRaw.resize(12 + 5);

    struct Case {
        const char* in;
        Bytes bytes;  // written to `in` unless empty
        const char* out;
        int status;
        const char* message;
    };
    // Most inputs miss a limit by the smallest step. The short PCX has 896 bytes where 128 + 769 =
    // 897 are needed, and the short PPM has 47 of 4 * 4 * 3 = 48. Sides of 4294967296 would become
    // 0 in 32 bits, so the message must show them in full. The 16385-wide PPM is a valid picture
    // that only the raw format refuses.
    const Case cases[] = {
        {"a.bmp", AsBytes("BM"), "a.png", 2, "the extensions must be"},
        {"good.ppm", {}, "a.jpg", 2, "the extensions must be"},
        {"good.ppm", {}, "noextension", 2, "the extensions must be"},
        {"absent.png", {}, "a.tex", 1, "absent.png"},
        {"folder.tex", {}, "a.png", 1, "Cannot read file"},
        {"short.png", Bytes(png.begin(), png.end() - 20), "a.tex", 1, "short.png"},
        {"short.pcx", Bytes(pcx.begin(), pcx.begin() + 896), "a.tex", 1,
         "short.pcx: Image PCX incorrecte (896 bytes, fewer than a header and a palette take)"},
        {"planes.pcx", planesPCX, "a.tex", 1,
         "planes.pcx: Image PCX incorrecte (3 colour planes: only single-plane images are read)"},
        {"marker.pcx", badMarker, "a.tex", 1, "marker.pcx: Image PCX incorrecte"},
        {"short.tex", Bytes(tex.begin(), tex.end() - 1), "a.png", 1, "not a TEX image"},
        {"magic.tex", badMagic, "a.png", 1, "not a TEX image"},
        {"huge.tex", Bytes{0x3D, 0xDD, 4, 0, 0x10, 0x27, 0, 0, 0x10, 0x27, 0, 0}, "a.png", 1,
         "10000 x 10000 pixels is not a size this tool converts"},
        {"short.ppm", AsBytes("P6\n4 4\n255\n" + std::string(47, 'x')), "a.png", 1,
         "the pixels end early"},
        {"ascii.ppm", AsBytes("P3\n1 1\n255\n0 0 0\n"), "a.png", 1, "not a binary PPM"},
        {"deep.ppm", AsBytes("P6\n1 1\n65535\n" + std::string(6, 'x')), "a.png", 1, "maxval 255"},
        {"wrapping.ppm", AsBytes("P6\n4294967296 4294967296\n255\n"), "a.png", 1,
         "4294967296 x 4294967296 pixels is not a size this tool converts"},
        {"huge.png", hugePNG, "a.tex", 1,
         "100000 x 100000 pixels is not a size this tool converts"},
        {"huge.raw", hugeRaw, "a.png", 1, "16384 x 16384 pixels is not a size this tool converts"},
        {"deep.raw", deepRaw, "a.png", 1, "not a raw texture"},
        {"wide.ppm", AsBytes("P6\n16385 1\n255\n" + std::string(16385 * 3, 'x')), "wide.raw", 1,
         "raw textures are at most 16384 pixels wide and high"},
        {"huge.ppm", AsBytes("P6\n99999 99999\n255\n"), "a.png", 1,
         "not a size this tool converts"},
        {"huge.pcx", hugePCX, "a.png", 1, "8192 x 8193 pixels is not a size this tool converts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " to " + c.out);
        // Cases without bytes use a file made above, the folder, or a name that must not exist.
        if (!c.bytes.empty()) WriteBytes(At(c.in), c.bytes);
        const ToolResult result = Convert(c.in, c.out);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        // Nothing above converts to any of these output names, so a file found here comes from a
        // conversion that was refused too late.
        EXPECT_FALSE(fs::exists(At(c.out)));
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"image"},
          {"image", "convert", At("good.ppm")},
          {"image", "resize", At("good.ppm"), At("a.png")}}) {
        const ToolResult result = Tool(args, folder);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
        EXPECT_NE(result.err.find("usage: kynema-tool image"), std::string::npos) << result.err;
    }
}

// A PNG written here with libpng, as the samples it stores.
struct PNGFile {
    const char* name;
    int width, height, colourType, bitDepth;
    bool interlaced, gamma1;  // Adam7; a gAMA chunk of 1.0
};

// The stored samples of a PNG case: 16-bit ones spread over their whole range
// (grey takes every value once on 256 x 256), palette indices cycling
// through 200 entries or all four of a 2-bit palette.
uint32_t Sample(const PNGFile& f, int x, int y, int channel) {
    // An index and not a colour. On the 31 x 17 case the largest is 30 + 3 * 16 = 78, so the ten
    // entries with an alpha and opaque ones both occur.
    if (f.colourType == PNG_COLOR_TYPE_PALETTE)
        return uint32_t(x + 3 * y) % (f.bitDepth == 8 ? 200 : 4);
    if (f.width == 256 && f.height == 256 && channel == 0) return uint32_t(y * 256 + x);
    // Unsigned arithmetic wraps without harm. The product is mixed best in its upper bits, and the
    // shift keeps those 16, so samples reach from 0 to 65535 and neighbours differ in both bytes.
    return (uint32_t(x) * 1031u + uint32_t(y) * 7919u + uint32_t(channel) * 20011u) * 2654435761u >>
           16;
}

// The samples stored per pixel. A palette image stores one, its index, although its colours have
// three or four channels. The default takes the remaining type, RGB with alpha.
int Channels(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        default:
            return 4;
    }
}

// Palette entry i: its colour, and an alpha for the first ten (tRNS) of the
// 8-bit palettes.
png_color PaletteColour(int i) {
    // The casts keep the low 8 bits, so larger entries wrap: entry 7 is (35, 248, 3), since 7 * 37
    // is 259.
    return {static_cast<png_byte>(i * 5), static_cast<png_byte>(255 - i),
            static_cast<png_byte>(i * 37)};
}
png_byte PaletteAlpha(int i) {
    // Gives 0 to 225 for entries 0 to 9, so none of them is opaque and a dropped alpha shows in
    // each.
    return static_cast<png_byte>(i * 25);
}

// Returns nothing because ASSERT_NE needs a void function. A failed assertion leaves only this
// function, and the caller goes on.
void WritePNGFile(const PNGFile& f, const fs::path& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height),
                 f.bitDepth, f.colourType, f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The samples are written as they are; the chunk only states a gamma. A reader that applies it
    // would change them, which is what the test looks for.
    if (f.gamma1) png_set_gAMA(png, info, 1.0);
    std::vector<png_color> palette;
    std::vector<png_byte> alpha;
    if (f.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < (f.bitDepth == 8 ? 200 : 4); ++i) palette.push_back(PaletteColour(i));
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        // A tRNS chunk may be shorter than the palette, and the entries it leaves out are opaque.
        // StoredRGBA has to use the same limits, 8 bits and index below 10.
        if (f.bitDepth == 8) {
            for (int i = 0; i < 10; ++i) alpha.push_back(PaletteAlpha(i));
            png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
        }
    }
    // Writes the header chunks, so the gamma, the palette and its alpha must have been set before
    // this call.
    png_write_info(png, info);
    // Rows as the file stores them: 16-bit samples big-endian, 2-bit ones
    // packed from the top bits down.
    const int channels = Channels(f.colourType);
    // The whole picture is kept in memory because an interlaced file is written in several passes
    // over the rows.
    std::vector<Bytes> rows(static_cast<size_t>(f.height));
    for (int y = 0; y < f.height; ++y) {
        Bytes& row = rows[static_cast<size_t>(y)];
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const uint32_t v = Sample(f, x, y, c);
                if (f.bitDepth == 16) {
                    row.insert(row.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
                } else if (f.bitDepth == 8) {
                    row.push_back(static_cast<uint8_t>(v));
                } else {
                    if (x % 4 == 0) row.push_back(0);
                    // Four pixels share a byte, shifted by 6, 4, 2 and 0, and each fourth pixel
                    // starts a new one. The indices 1, 2, 3, 0 give 0x6C.
                    row.back() |= static_cast<uint8_t>(v << (6 - 2 * (x % 4)));
                }
            }
    }
    std::vector<png_bytep> pointers;
    // Taken only now that the rows are filled, because a growing vector moves its bytes and would
    // leave earlier pointers dangling.
    for (Bytes& row : rows) pointers.push_back(row.data());
    png_set_interlace_handling(png);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

// What a reader of stored samples gives: 8-bit RGBA, 16-bit samples rounded
// to the nearest of 256 levels.
Bytes StoredRGBA(const PNGFile& f) {
    Bytes rgba;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            if (f.colourType == PNG_COLOR_TYPE_PALETTE) {
                // The index is turned into its palette colour, as the tool's output has no
                // palette.
                const int i = static_cast<int>(Sample(f, x, y, 0));
                const png_color c = PaletteColour(i);
                rgba.insert(rgba.end(),
                            {c.red, c.green, c.blue,
                             f.bitDepth == 8 && i < 10 ? PaletteAlpha(i) : png_byte{255}});
                continue;
            }
            auto level = [&](int c) {
                // 65535 is 255 * 257, so adding half of 257 before dividing rounds to the nearest
                // level: 128 gives 0, 129 gives 1 and 65535 gives 255. Dropping the low byte would
                // turn 255 into 0 instead of 1. The formula takes 16-bit samples, which all the
                // cases without a palette in PNGFiles have.
                return static_cast<uint8_t>((Sample(f, x, y, c) + 128) / 257);
            };
            const bool colour = (f.colourType & PNG_COLOR_MASK_COLOR) != 0;
            // Alpha follows the colour samples: it is the fourth sample after RGB but the second
            // after grey.
            const int alphaAt = colour ? 3 : 1;
            // Grey files have one colour sample, which is repeated for red, green and blue.
            for (int c = 0; c < 3; ++c) rgba.push_back(level(colour ? c : 0));
            rgba.push_back((f.colourType & PNG_COLOR_MASK_ALPHA) != 0 ? level(alphaAt) : 255);
        }
    return rgba;
}

Bytes WithoutAlpha(const Bytes& rgba) {
    Bytes rgb;
    // Copies three bytes of every four, so the input must hold whole RGBA pixels.
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
    return rgb;
}

// Apart from the 256 x 256 ones, no picture has a side that is a multiple of 8, the block size of
// Adam7, so the interlaced ones end in partial blocks. The cases with a gAMA chunk expect the same
// samples as they would without it.
const PNGFile PNGFiles[] = {
    {"16-bit RGB", 37, 23, PNG_COLOR_TYPE_RGB, 16, false, false},
    {"16-bit RGB, interlaced", 37, 23, PNG_COLOR_TYPE_RGB, 16, true, false},
    {"16-bit RGB, interlaced, gAMA 1.0", 37, 23, PNG_COLOR_TYPE_RGB, 16, true, true},
    {"16-bit grey, every value", 256, 256, PNG_COLOR_TYPE_GRAY, 16, false, false},
    {"16-bit grey, every value, interlaced", 256, 256, PNG_COLOR_TYPE_GRAY, 16, true, false},
    {"16-bit grey, gAMA 1.0", 256, 256, PNG_COLOR_TYPE_GRAY, 16, false, true},
    {"16-bit grey and alpha", 19, 30, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
    {"16-bit grey and alpha, interlaced", 19, 30, PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, false},
    {"16-bit RGBA, interlaced, gAMA 1.0", 9, 9, PNG_COLOR_TYPE_RGB_ALPHA, 16, true, true},
    {"8-bit palette with transparency", 31, 17, PNG_COLOR_TYPE_PALETTE, 8, false, false},
    {"8-bit palette with transparency, interlaced", 31, 17, PNG_COLOR_TYPE_PALETTE, 8, true, false},
    {"2-bit palette, interlaced, gAMA 1.0", 13, 7, PNG_COLOR_TYPE_PALETTE, 2, true, true},
};

// The stored samples come out of every PNG kind, whatever its gamma and
// interlacing, as TEX pixels (RGBA where the PNG has alpha, RGB otherwise),
// 16-bit ones rounded to 8 bits, and ImageMagick reads the same samples.
TEST_F(ImageTool, PNGsGiveTheirStoredSamples) {
    const char* convert = "/usr/bin/convert";
    const bool magick = fs::exists(convert);
    for (const PNGFile& f : PNGFiles) {
        SCOPED_TRACE(f.name);
        WritePNGFile(f, At("in.png"));
        // Must agree with WritePNGFile, which gives an alpha to 8-bit palettes only. The 2-bit
        // palette is opaque and has to come out as RGB.
        const bool alpha = (f.colourType & PNG_COLOR_MASK_ALPHA) != 0 ||
                           (f.colourType == PNG_COLOR_TYPE_PALETTE && f.bitDepth == 8);
        const Bytes expected = alpha ? StoredRGBA(f) : WithoutAlpha(StoredRGBA(f));
        const ToolResult result = Convert("in.png", "out.tex");
        ASSERT_EQ(result.status, 0) << result.err;
        const Bytes tex = ReadBytes(At("out.tex"));
        // Needed before the 12 header bytes are skipped below: an iterator past the end of a
        // shorter file would be undefined.
        ASSERT_GE(tex.size(), 12u);
        EXPECT_EQ(tex[2], alpha ? 4 : 3);
        EXPECT_TRUE(Bytes(tex.begin() + 12, tex.end()) == expected);
        // Without ImageMagick the comparison with the samples computed here is the whole test; the
        // rest is a second opinion.
        if (!magick) continue;
        // ImageMagick's samples at 16 bits, rounded here: its own reduction to
        // 8 bits truncates. It takes gAMA 1.0 data as linear and converts it
        // for an output of another colour space; "-set colorspace sRGB" keeps
        // the samples as they are stored.
        const std::string command = std::string(convert) + " " + kyntooltest::Quote(At("in.png")) +
                                    " -set colorspace sRGB -depth 16 -endian MSB " +
                                    (alpha ? "rgba:" : "rgb:") +
                                    kyntooltest::Quote(At("theirs.bin")) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const Bytes theirs = ReadBytes(At("theirs.bin"));
        Bytes rounded;
        // Each sample is two bytes, the high one first, as "-endian MSB" asks. The rounding is the
        // one of StoredRGBA, so both sides reach the same 8-bit level.
        for (size_t i = 0; i + 1 < theirs.size(); i += 2)
            rounded.push_back(static_cast<uint8_t>(((theirs[i] << 8 | theirs[i + 1]) + 128) / 257));
        EXPECT_TRUE(rounded == expected) << "ImageMagick reads other samples";
    }
}

// ImageMagick (called by its full path: another program of that name may
// come first on PATH) reads the PCX and PNG files the tool writes, and the
// tool reads its PNG files.
TEST_F(ImageTool, ImageMagickAgreesOnThePixels) {
    const char* convert = "/usr/bin/convert";
    if (!fs::exists(convert)) GTEST_SKIP() << convert << " is not installed";
    // True when the program exits with 0. Its messages are discarded, so a failure shows only as a
    // false result.
    auto magick = [&](const std::string& in, const std::string& out) {
        return std::system((std::string(convert) + " " + kyntooltest::Quote(At(in)) + " " +
                            kyntooltest::Quote(At(out)) + " >/dev/null 2>&1")
                               .c_str()) == 0;
    };
    const Picture picture = Colours256();
    WriteBytes(At("source.ppm"), EncodePPM(picture));
    for (const char* ours : {"ours.pcx", "ours.png"}) {
        SCOPED_TRACE(ours);
        ASSERT_EQ(Convert("source.ppm", ours).status, 0);
        // ImageMagick does the reading here, and its PPM is decoded by the test itself, so the
        // tool's own readers play no part and cannot hide an error of its writers.
        ASSERT_TRUE(magick(ours, "theirs.ppm"));
        EXPECT_EQ(ReadPPM("theirs.ppm"), picture);
    }
    // The other direction: a PNG whose colour type, filters and chunks ImageMagick chose must give
    // the tool the same pixels.
    ASSERT_TRUE(magick("source.ppm", "theirs.png"));
    ASSERT_EQ(Convert("theirs.png", "back.ppm").status, 0);
    EXPECT_EQ(ReadPPM("back.ppm"), picture);
}

}  // namespace
