// SPDX-License-Identifier: MIT
// The in-form archive: its "Entries" payload, extraction by name, and the
// refusal of damaged payloads and entries.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "components/ZIPFiles.h"
#include "deflate_fixture.h"

using namespace deflatetest;

namespace {

// Appends little-endian int32 values and raw bytes: a hand-made payload.
class PayloadWriter {
  public:
    // Writes the low byte first: 258 becomes 02 01 00 00. The cast to unsigned makes the shift
    // well defined for negative values, so -1 becomes four FF bytes.
    PayloadWriter& Int(int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    // A record is the name's length, its bytes without a terminator, then three integers. Nothing
    // is checked, so tests can write sizes and offsets that contradict the data.
    PayloadWriter& Record(const std::string& name, int32_t unpacked, int32_t offset,
                          int32_t packed) {
        Int(static_cast<int32_t>(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        return Int(unpacked).Int(offset).Int(packed);
    }
    // Closes a payload: the length of the data section, then its bytes. The offsets in the records
    // count from the first of these bytes.
    PayloadWriter& Data(const Bytes& data) {
        Int(static_cast<int32_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    Bytes bytes;
};

Bytes Written(TZIPFile& archive) {
    TMemoryStream out;
    archive.WriteEntries(out);
    return Bytes(out.Memory(), out.Memory() + out.Size());
}

void Read(TZIPFile& archive, const Bytes& payload) {
    TMemoryStream in;
    in.WriteBuffer(payload.data(), static_cast<int64_t>(payload.size()));
    // Writing leaves the position at the end, where ReadEntries would find nothing to read.
    in.SetPosition(0);
    archive.ReadEntries(in);
}

// A filer that records what DefineProperties declares.
class RecordingFiler : public TFiler {
  public:
    // Keeps the write callback so that a test can run it later, and ignores the read callback. A
    // second declaration would add its name but replace hasData and writer.
    void DefineBinaryProperty(const std::string& name, TStreamProc, TStreamProc writeData,
                              bool data) override {
        names.push_back(name);
        hasData = data;
        writer = std::move(writeData);
    }
    std::vector<std::string> names;
    bool hasData = false;
    TStreamProc writer;
};

}  // namespace

// An archive of four entries whose bytes lie one after another in the order added: deflated text,
// two stored words of five bytes, and an empty entry. The third repeats the first one's name,
// which AddEntry accepts.
class ZIPFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        text = TextLike(20000, 2);
        packedText = ZlibDeflate(text, 9);
        archive.AddEntry("fps24.tex", TZIPMethod::Deflated, static_cast<int32_t>(text.size()),
                         packedText.data(), static_cast<int32_t>(packedText.size()));
        archive.AddEntry("plain", TZIPMethod::Stored, 5, stored.data(), 5);
        archive.AddEntry("fps24.tex", TZIPMethod::Stored, 5, other.data(), 5);
        // A null pointer is allowed here because there are no bytes to copy.
        archive.AddEntry("empty", TZIPMethod::Stored, 0, nullptr, 0);
    }
    Bytes text, packedText;
    Bytes stored{'h', 'e', 'l', 'l', 'o'};
    Bytes other{'l', 'a', 't', 'e', 'r'};
    TZIPFile archive{nullptr};
};

// Names are compared whole and with case. A missing name and an empty entry both give an empty
// result, so a caller cannot tell them apart from that alone.
TEST_F(ZIPFileTest, ExtractFindsTheFirstEntryOfExactlyThatName) {
    EXPECT_EQ(archive.Extract("fps24.tex"), text);  // decoded; the later namesake is not reached
    EXPECT_EQ(archive.Extract("plain"), stored);    // copied as it is
    EXPECT_TRUE(archive.Extract("FPS24.TEX").empty());
    EXPECT_TRUE(archive.Extract("fps24.te").empty());
    EXPECT_TRUE(archive.Extract("empty").empty());  // unpacked size 0: nothing to hand out
    EXPECT_TRUE(archive.Extract("missing").empty());
    EXPECT_EQ(archive.Extract("fps24.tex"), text);  // every call decodes anew
}

TEST_F(ZIPFileTest, PayloadLayoutAndByteForByteRoundTrip) {
    const Bytes payload = Written(archive);
    PayloadWriter expected;
    // Each offset is the sum of the packed sizes before it: 0, then P, P + 5 and P + 10 for a
    // packed text of P bytes. A record has no field for the method; equal packed and unpacked
    // sizes mark an entry as stored.
    expected.Int(4)
        .Record("fps24.tex", static_cast<int32_t>(text.size()), 0,
                static_cast<int32_t>(packedText.size()))
        .Record("plain", 5, static_cast<int32_t>(packedText.size()), 5)
        .Record("fps24.tex", 5, static_cast<int32_t>(packedText.size()) + 5, 5)
        .Record("empty", 0, static_cast<int32_t>(packedText.size()) + 10, 0);
    Bytes data = packedText;
    data.insert(data.end(), stored.begin(), stored.end());
    data.insert(data.end(), other.begin(), other.end());
    expected.Data(data);
    EXPECT_EQ(payload, expected.bytes);

    TZIPFile copy(nullptr);
    Read(copy, payload);
    EXPECT_EQ(Written(copy), payload);
    EXPECT_EQ(copy.Extract("fps24.tex"), text);

    // A payload whose entries are damaged is still kept exactly as it was.
    PayloadWriter odd;
    // The first offset, 7, lies beyond the three data bytes, and the second record has negative
    // values. Reading accepts both because ranges are checked at extraction, so loading and saving
    // a form does not alter its archive.
    odd.Int(2).Record("x", 100, 7, 2).Record("", -1, -5, 9).Data({1, 2, 3});
    TZIPFile oddArchive(nullptr);
    Read(oddArchive, odd.bytes);
    EXPECT_EQ(Written(oddArchive), odd.bytes);

    // Reading again replaces the content.
    Read(copy, odd.bytes);
    EXPECT_EQ(Written(copy), odd.bytes);
}

TEST_F(ZIPFileTest, EntriesPropertyIsDeclaredWithDataOnlyWhenThereAreEntries) {
    RecordingFiler filer;
    archive.DefineProperties(filer);
    ASSERT_EQ(filer.names, std::vector<std::string>{"Entries"});
    EXPECT_TRUE(filer.hasData);
    TMemoryStream out;
    // Runs the captured callback while the archive is still alive; it must write the same bytes as
    // WriteEntries.
    filer.writer(out);
    EXPECT_EQ(Bytes(out.Memory(), out.Memory() + out.Size()), Written(archive));

    TZIPFile none(nullptr);
    RecordingFiler empty;
    none.DefineProperties(empty);
    // The property is still declared when the archive is empty, but flagged as having no data,
    // which keeps it out of the form text.
    EXPECT_FALSE(empty.hasData);
}

TEST(ZIPFileForm, TheArchiveTravelsInFormText) {
    // Needed before reading back, where the class is looked up by its name in the text.
    RegisterZIPFileClass();
    TComponent root(nullptr);
    root.SetName("Root");
    auto* archive = new TZIPFile(&root);
    archive->SetName("ZIPFile1");
    const Bytes bytes = {'a', 'b', 'c'};
    archive->AddEntry("abc", TZIPMethod::Stored, 3, bytes.data(), 3);
    const std::string text = WriteComponentText(root);
    EXPECT_NE(text.find("Entries = {"), std::string::npos) << text;

    TComponent back(nullptr);
    ReadComponentText(text, "test", back);
    // The cast gives null both when the component is missing and when it has another class, so one
    // check covers the two.
    auto* read = dynamic_cast<TZIPFile*>(back.FindComponent("ZIPFile1"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Extract("abc"), bytes);

    read->Clear();
    EXPECT_EQ(WriteComponentText(back).find("Entries"), std::string::npos);
}

// Entries whose bytes lie outside the data section, or that could not hold
// their unpacked size, are refused when extracted; nothing is read for them.
TEST(ZIPFileDamage, EntriesOutsideTheDataSectionAreRefused) {
    struct Case {
        const char* name;
        int32_t unpacked, offset, packed;
        const char* message;
    };
    // Each case is set against five data bytes. "past the end" needs 2 + 4 = 6 of them. INT32_MAX
    // + 3 would wrap to a negative number in 32 bits and slip past a plain sum check. In the last
    // case the range is fine, but deflate expands at most about 1032 times, so five bytes cannot
    // give 2000000000.
    const Case cases[] = {
        {"past the end", 10, 2, 4, "outside the archive's data"},
        {"stored past the end", 6, 0, 6, "outside the archive's data"},
        {"negative offset", 10, -1, 3, "outside the archive's data"},
        {"negative packed size", 10, 0, -3, "outside the archive's data"},
        {"offset overflows", 10, INT32_MAX, 3, "outside the archive's data"},
        {"too large to come from its bytes", 2000000000, 0, 5, "cannot unpack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PayloadWriter p;
        p.Int(1).Record("e", c.unpacked, c.offset, c.packed).Data({1, 2, 3, 4, 5});
        TZIPFile archive(nullptr);
        Read(archive, p.bytes);
        // Caught by hand because the message matters too: it tells a range error from an
        // impossible size.
        try {
            archive.Extract("e");
            ADD_FAILURE() << "no error";
        } catch (const EPlatformError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ZIPFileDamage, DamagedDeflateDataRaisesTheDecoderError) {
    BitWriter w;
    // Bits fill a byte from the low end, so these three give 0x07. Block type 3 is reserved in
    // deflate, and the decoder must stop at the header.
    w.Bits(1, 1).Bits(3, 2); /* BFINAL 1, BTYPE 3 */
    const Bytes packed = w.Finish();
    TZIPFile archive(nullptr);
    // AddEntry does not decode, so the damage goes unnoticed here. The size of 50 differs from the
    // packed size, which makes the entry count as deflated.
    archive.AddEntry("bad", TZIPMethod::Deflated, 50, packed.data(),
                     static_cast<int32_t>(packed.size()));
    try {
        archive.Extract("bad");
        ADD_FAILURE() << "no error";
    } catch (const EPlatformError& e) {
        EXPECT_STREQ(e.what(), "Inflate error #1");
    }
}

// A payload cut at any byte, or one whose counts exceed the bytes left, is a
// stream read error and leaves the archive empty.
TEST(ZIPFileDamage, TruncatedPayloadsAndHugeCountsAreReadErrors) {
    PayloadWriter good;
    good.Int(2).Record("one", 3, 0, 3).Record("two", 2, 3, 2).Data({1, 2, 3, 4, 5});
    // The full payload is 4 + 2 * 19 + 9 = 51 bytes, so the cuts run from 0 to 50 and the complete
    // one is left out.
    for (size_t cut = 0; cut < good.bytes.size(); ++cut) {
        TZIPFile archive(nullptr);
        EXPECT_THROW(Read(archive, Bytes(good.bytes.begin(),
                                         good.bytes.begin() + static_cast<std::ptrdiff_t>(cut))),
                     EReadError)
            << "cut at " << cut;
        // Records read before the cut must not stay behind, even when the failure comes in the
        // data section.
        EXPECT_EQ(archive.EntryCount(), 0);
        EXPECT_EQ(archive.Data().Size(), 0);
    }
    // Each count has to be measured against the bytes left before it is used. The first payload
    // claims INT32_MAX entries with four bytes to follow. Negative counts are errors too, not
    // empty lists.
    const std::vector<Bytes> huge = {
        PayloadWriter().Int(INT32_MAX).Data({}).bytes,  // count
        PayloadWriter().Int(-1).Data({}).bytes,         // negative count
        PayloadWriter().Int(1).Int(INT32_MAX).Int(0).Int(0).Int(0).Data({}).bytes,  // name length
        PayloadWriter().Int(0).Int(INT32_MAX).bytes,                                // data length
        PayloadWriter().Int(0).Int(-7).bytes,  // negative data length
    };
    for (const Bytes& payload : huge) {
        TZIPFile archive(nullptr);
        EXPECT_THROW(Read(archive, payload), EReadError);
    }
}

TEST(ZIPFileBuild, AddEntryRefusesEntriesThatWouldReadBackWrong) {
    TZIPFile archive(nullptr);
    const Bytes bytes = {1, 2, 3};
    // The method is not saved, so a deflated entry with equal sizes would be read back as stored,
    // and a stored one with unequal sizes as deflated.
    EXPECT_THROW(archive.AddEntry("d", TZIPMethod::Deflated, 3, bytes.data(), 3), EPlatformError);
    EXPECT_THROW(archive.AddEntry("s", TZIPMethod::Stored, 4, bytes.data(), 3), EPlatformError);
    // The sizes are equal, so the rule for stored entries would let this through; negative sizes
    // need a check of their own.
    EXPECT_THROW(archive.AddEntry("n", TZIPMethod::Stored, -1, bytes.data(), -1), EPlatformError);
    EXPECT_EQ(archive.EntryCount(), 0);
}

// The demo's form carries five overlay images, deflated with dynamic codes,
// that unpack to TEX images of the listed sizes.
TEST(ZIPFileDemo, TheFormsFiveImagesUnpackToTheirSizes) {
    // Found from this source file's path, so the test does not depend on the working directory.
    const auto formFile =
        std::filesystem::path(__FILE__).parent_path() / "../../demo/DZorvaDemo2a.dfm";
    std::ifstream in(formFile);
    if (!in) GTEST_SKIP() << "no demo form at " << formFile;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t object = text.find("object ZIPFile1: TZIPFile");
    ASSERT_NE(object, std::string::npos);
    // Searched from the object's position, so that an Entries property of an earlier component is
    // not taken instead.
    const size_t open = text.find("Entries = {", object);
    const size_t close = text.find('}', open);
    ASSERT_NE(close, std::string::npos);
    Bytes payload;
    std::string digits;
    // The opening text is 11 characters long, so this starts just after the brace. Skipping what
    // is not a hex digit drops the line breaks and indentation.
    for (size_t i = open + 11; i < close; ++i)
        if (std::isxdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
    // Two digits make one byte: "1F" gives 31.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        payload.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));

    TZIPFile archive(nullptr);
    Read(archive, payload);
    EXPECT_EQ(Written(archive), payload);
    struct Image {
        const char* name;
        int width, height, bpp;
    };
    const Image images[] = {{"menu32.TEX", 256, 256, 4},
                            {"Cursor32.TEX", 32, 32, 4},
                            {"lod32.TEX", 256, 64, 4},
                            {"fps24.tex", 256, 16, 3},
                            {"logo32.TEX", 128, 128, 4}};
    ASSERT_EQ(archive.EntryCount(), 5);
    for (int i = 0; i < 5; ++i) {
        const Image& image = images[i];
        const TZIPEntry& entry = archive.Entries(i);
        SCOPED_TRACE(image.name);
        EXPECT_EQ(entry.Name, image.name);
        // A 12-byte header precedes the pixels, and bpp counts bytes: 256 * 16 * 3 + 12 = 12300
        // for fps24.tex.
        EXPECT_EQ(entry.UnpackedSize, 12 + image.width * image.height * image.bpp);
        // In a deflate stream bit 0 of the first byte is the final flag and bits 1 and 2 are the
        // block type, so 0x05 gives (5 >> 1) & 3 = 2. This looks at the first block alone.
        EXPECT_EQ(archive.Data().Memory()[entry.Offset] >> 1 & 3, 2) << "BTYPE 2: dynamic codes";
        const Bytes bytes = archive.Extract(image.name);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(entry.UnpackedSize));
        // Header values are 16 bits with the low byte first, so the image starts with 3D DD and a
        // width of 256 is stored as 00 01.
        EXPECT_EQ(bytes[0] | bytes[1] << 8, 0xDD3D);
        EXPECT_EQ(bytes[2], image.bpp);
        EXPECT_EQ(bytes[4] | bytes[5] << 8, image.width);
        EXPECT_EQ(bytes[8] | bytes[9] << 8, image.height);
    }
}
