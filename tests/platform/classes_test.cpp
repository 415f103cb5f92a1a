// SPDX-License-Identifier: MIT
// Streams, components, bitmaps and the picture registry.
#include "platform/Classes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/Graphics.h"

namespace {

// Exact byte order matters because the stream's contents are checked through Memory(), not just
// read back with the matching calls.
TEST(MemoryStream, ReadsWhatWasWrittenLittleEndianAndRefusesShortReads) {
    TMemoryStream s;
    s.WriteInt32(-2);
    s.WriteUInt16(0x1234);
    s.WriteUInt8(7);
    // Four, two and one bytes. -2 is stored as FE FF FF FF, and byte 4 is the low half of 0x1234.
    EXPECT_EQ(s.Size(), 7);
    EXPECT_EQ(s.Memory()[0], 0xFE);
    EXPECT_EQ(s.Memory()[4], 0x34);
    s.SetPosition(0);
    EXPECT_EQ(s.ReadInt32(), -2);
    EXPECT_EQ(s.ReadUInt16(), 0x1234);
    EXPECT_EQ(s.Remaining(), 1);
    uint8_t two[2];
    // One byte is left, so a request for two throws instead of returning part of it. A negative
    // count is refused in the same way.
    EXPECT_THROW(s.ReadBuffer(two, 2), EReadError);
    EXPECT_THROW(s.ReadBuffer(two, -1), EReadError);
    // Seeking beyond the end is allowed and leaves the position at 17; Remaining then reports 0
    // and not -10.
    s.Seek(10, TSeekOrigin::soEnd);
    EXPECT_EQ(s.Remaining(), 0);
    // Unlike ReadBuffer, Read reports a short result through its return value and does not throw.
    EXPECT_EQ(s.Read(two, 2), 0);
    // 17 - 100 would be negative, so the position stops at 0.
    s.Seek(-100, TSeekOrigin::soCurrent);
    EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, CopyFromCopiesCountBytesOrTheWholeSource) {
    TMemoryStream source;
    source.WriteBuffer("abcdef", 6);
    source.SetPosition(2);
    TMemoryStream part;
    // A positive count copies from the source's current position: three bytes from offset 2 are
    // "cde".
    EXPECT_EQ(part.CopyFrom(source, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(part.Memory()), 3), "cde");
    TMemoryStream whole;
    // A count of 0 means the whole source from its start, although the copy before has left the
    // position at 5.
    EXPECT_EQ(whole.CopyFrom(source, 0), 6);
    EXPECT_EQ(whole.Size(), 6);
    source.SetPosition(4);
    // Only two bytes remain after position 4, so asking for three is a read error and not a
    // shorter copy.
    EXPECT_THROW(part.CopyFrom(source, 3), EReadError);
    part.Clear();
    EXPECT_EQ(part.Size(), 0);
    EXPECT_EQ(part.Position(), 0);
}

TEST(FileStream, AcceptsBackslashesAndNamesTheFileWhenMissing) {
    // The process id keeps test runs that go on at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() /
               ("kynema_platform_files_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the file is opened below.
    std::ofstream(dir / "data.bin", std::ios::binary) << "xyz";
    // On POSIX a backslash is an ordinary character in a file name, so this opens only if the
    // stream class turns it into a slash.
    std::string windowsName = dir.string() + "\\data.bin";
    TFileStream file(windowsName, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(file.Size(), 3);
    char bytes[3];
    file.ReadBuffer(bytes, 3);
    EXPECT_EQ(std::string(bytes, 3), "xyz");
    // Write reports the failure as zero bytes written; WriteBuffer is the call that throws.
    EXPECT_EQ(file.Write("a", 1), 0) << "opened read-only";
    try {
        TFileStream missing("data\\missing.cfg", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        // The message keeps the name as the caller spelled it, backslash included.
        EXPECT_NE(std::string(e.what()).find("data\\missing.cfg"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

// What() names the file and the system's reason for the lost bytes.
void ExpectWriteErrorOnFull(const std::function<void()>& write) {
    try {
        write();
        ADD_FAILURE() << "the write to /dev/full succeeded";
    } catch (const EWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("\"/dev/full\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
    }
}

TEST(FileStream, EveryWriteTheSystemFailsRaisesTheWriteError) {
    // Each case reaches the system's write by another route. A route that ignored the result would
    // lose the bytes without telling the caller.
    const std::vector<std::pair<const char*, std::function<void(TFileStream&)>>> cases = {
        // Small enough to sit in the buffer: only closing writes it.
        {"buffered, then Close",
         [](TFileStream& f) {
             f.WriteBuffer("abc", 3);
             f.Close();
         }},
        {"larger than the buffer",
         [](TFileStream& f) { f.WriteBuffer(std::vector<char>(1 << 20).data(), 1 << 20); }},
        {"buffered, then Seek",
         [](TFileStream& f) {
             // Three bytes stay in the buffer, so WriteBuffer succeeds; moving the position has to
             // write them out and report the error.
             f.WriteBuffer("abc", 3);
             f.SetPosition(0);
         }},
        {"buffered, then Size",
         [](TFileStream& f) {
             f.WriteBuffer("abc", 3);
             (void)f.Size();
         }},
        {"buffered, then SetSize",
         [](TFileStream& f) {
             f.WriteBuffer("abc", 3);
             f.SetSize(1);
         }},
        // The failure is reported again when the caller closes after it.
        {"failed write, then Close",
         [](TFileStream& f) {
             // The first error is caught here, so only the one thrown by Close can satisfy the
             // helper.
             try {
                 f.WriteBuffer(std::vector<char>(1 << 20).data(), 1 << 20);
             } catch (const EWriteError&) {
             }
             f.Close();
         }},
    };
    for (const auto& [what, write] : cases) {
        SCOPED_TRACE(what);
        ExpectWriteErrorOnFull([&] {
            // A new stream for each case, created inside the helper's callback. It is destroyed
            // while the exception is on its way out, so its destructor must not throw as well:
            // that would end the program.
            TFileStream file("/dev/full", fmCreate);
            write(file);
        });
    }
}

TEST(FileStream, CloseKeepsTheBytesAndLeavesAStreamThatTakesNoMore) {
    auto name = std::filesystem::temp_directory_path() /
                ("kynema_platform_close_" + std::to_string(getpid()));
    TFileStream file(name.string(), fmCreate);
    file.WriteBuffer("abc", 3);
    file.Close();
    // A second Close is allowed and does nothing.
    file.Close();
    // A closed stream reports size 0 although the file on disk holds three bytes; reading it back
    // below shows they were kept.
    EXPECT_EQ(file.Size(), 0);
    EXPECT_THROW(file.WriteBuffer("d", 1), EWriteError);
    TMemoryStream back;
    back.LoadFromFile(name.string());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), 3), "abc");
    EXPECT_EQ(back.Size(), 3);
    std::filesystem::remove(name);
}

// Records the notifications it receives.
class TProbe : public TComponent {
  public:
    // The log is not owned and must outlive the probe, whose destructor still writes to it. A null
    // log turns recording off.
    TProbe(TComponent* owner, std::vector<std::string>* log) : TComponent(owner), log_(log) {}
    ~TProbe() override {
        if (log_ != nullptr) log_->push_back("destroy " + Name());
    }
    void Notification(TComponent* component, TOperation operation) override {
        TComponent::Notification(component, operation);
        // The component that is itself being inserted or removed is skipped, so the log shows only
        // what its siblings hear.
        if (component != this && log_ != nullptr)
            log_->push_back(Name() + (operation == TOperation::opInsert ? " +" : " -") +
                            component->Name());
    }

  private:
    std::vector<std::string>* log_;
};

TEST(Component, OwnerDestroysOwnedLastFirstAndSiblingsHearOfRemovals) {
    std::vector<std::string> log;
    auto* owner = new TComponent(nullptr);
    auto* a = new TProbe(owner, &log);
    a->SetName("a");
    auto* b = new TProbe(nullptr, &log);
    // Named before it is inserted, because the notification logs the name it has at that moment.
    b->SetName("b");
    owner->InsertComponent(b);
    EXPECT_EQ(log, (std::vector<std::string>{"a +b"}));
    // Names are compared without regard to case, which is also why renaming b to "A" clashes with
    // its sibling a.
    EXPECT_EQ(owner->FindComponent("B"), b);
    EXPECT_THROW(b->SetName("A"), EReadError);
    log.clear();
    delete owner;
    // The component inserted last goes first: a hears of the removal of b while b still has its
    // name, then b is destroyed, then a, with no sibling left to tell.
    EXPECT_EQ(log, (std::vector<std::string>{"a -b", "destroy b", "destroy a"}));
}

TEST(Component, DestroyingAnOwnedComponentRemovesItFromItsOwner) {
    TComponent owner(nullptr);
    auto* c = new TComponent(&owner);
    // The designing flag set on the owner reaches the components it already owns.
    owner.SetDesigning(true);
    EXPECT_TRUE(c->IsDesigning());
    delete c;
    // The component has to leave the owner's list when deleted directly, or the owner's destructor
    // would delete it again.
    EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(Persistent, BaseAssignRaisesTheAssignmentError) {
    TComponent a(nullptr), b(nullptr);
    try {
        a.Assign(b);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot assign a TComponent to a TComponent");
    }
}

TEST(Bitmap, RowsArePaddedToFourBytesInBothFormats) {
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(3, 2);
    // Three pixels of 3 bytes make 9, rounded up to 12. In the 8-bit format below, 3 bytes become
    // 4.
    EXPECT_EQ(b.RowStride(), 12);
    uint8_t* row = b.ScanLine(1);
    row[3] = 0x30;  // blue, green, red of pixel 1
    row[4] = 0x20;
    row[5] = 0x10;
    // Memory holds blue, green, red, while the colour value has blue in its high byte and red in
    // its low one: 30 20 10 reads as 0x302010.
    EXPECT_EQ(b.PixelColor(1, 1), 0x302010u);
    // Row 1 lies 12 bytes after row 0, so rows are stored from the top down and the valid indexes
    // here are 0 and 1.
    EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), 12);
    EXPECT_THROW(b.ScanLine(2), EInvalidGraphic);

    // Changing the format keeps the size of 3 by 2 and provides a palette of 256 entries.
    b.SetPixelFormat(TPixelFormat::pf8bit);
    EXPECT_EQ(b.RowStride(), 4);
    ASSERT_EQ(b.Palette().size(), 256u);
    // Entries are in the order red, green, blue. The pixel stores only the index 9, and its colour
    // is looked up as 0x030201.
    b.Palette()[9] = {1, 2, 3, 0};
    b.ScanLine(0)[2] = 9;
    EXPECT_EQ(b.PixelColor(2, 0), 0x030201u);
    EXPECT_THROW(b.SetSize(-1, 4), EInvalidGraphic);
    // Each side fits an int but the product does not fit 32 bits, so the size has to be checked in
    // wider arithmetic before anything is allocated.
    EXPECT_THROW(b.SetSize(1 << 30, 1 << 30), EOutOfMemory);
}

// A picture format for the registry: the file holds one byte, the width.
class TTinyImage : public TBitmap {
  public:
    void LoadFromStream(TStream& stream) override { SetSize(stream.ReadUInt8(), 1); }
    void SaveToStream(TStream& stream) override {
        stream.WriteUInt8(static_cast<uint8_t>(Width()));
    }
};

TEST(FileStream, WholeFileWritersReportTheFailureOnlyClosingFinds) {
    TMemoryStream memory;
    memory.WriteBuffer("abc", 3);
    // The few bytes fit the file stream's buffer, so SaveToFile has to close the stream explicitly
    // to learn of the failure and pass it on.
    ExpectWriteErrorOnFull([&] { memory.SaveToFile("/dev/full"); });
    TTinyImage image;
    image.SetSize(2, 1);
    ExpectWriteErrorOnFull([&] { image.SaveToFile("/dev/full"); });
}

TEST(Picture, PicksTheClassByExtensionAndForgetsUnregisteredOnes) {
    // The odd case of the extension is deliberate: the format is registered as "tiny" and must
    // still be found.
    auto path = std::filesystem::temp_directory_path() /
                ("kynema_picture_" + std::to_string(getpid()) + ".TiNy");
    { std::ofstream(path, std::ios::binary) << char(5); }
    TPicture picture;
    // Nothing is registered for the extension yet, so loading is refused whatever the file
    // contains.
    EXPECT_THROW(picture.LoadFromFile(path.string()), EInvalidGraphic);
    TPicture::RegisterFileFormat<TTinyImage>("tiny", "Tiny test images");
    // The lookup accepts the extension with or without its dot and in any case.
    ASSERT_NE(TPicture::FindFormat(".TINY"), nullptr);
    EXPECT_EQ(TPicture::FindFormat("tiny")->description, "Tiny test images");
    picture.LoadFromFile(path.string());
    // The picture has created an object of the registered class, which read its width, 5, from the
    // single byte in the file.
    ASSERT_NE(dynamic_cast<TTinyImage*>(picture.Graphic()), nullptr);
    EXPECT_EQ(picture.Graphic()->Width(), 5);
    // The registry is shared by the whole process, so the entry would otherwise outlive this test.
    TPicture::UnregisterGraphicClass<TTinyImage>();
    EXPECT_EQ(TPicture::FindFormat("tiny"), nullptr);
    std::filesystem::remove(path);
}

TEST(Canvas, FramesFillsAndDrawsBitmapsClipped) {
    TCanvas canvas;
    canvas.SetSize(8, 8);
    canvas.BrushColor = clRed;
    // The rectangle reaches past the canvas on all sides and must be clipped to its 8 by 8 pixels.
    canvas.FillRect({-5, -5, 100, 100});
    canvas.BrushColor = clBlue;
    // Right and bottom are exclusive, so the frame runs along pixels 1 and 6. Pixel 1,6 is
    // therefore blue, while 0,0 outside it and 3,3 inside it stay red.
    canvas.FrameRect({1, 1, 7, 7});
    EXPECT_EQ(canvas.Bitmap().PixelColor(0, 0), 0x0000FFu);
    EXPECT_EQ(canvas.Bitmap().PixelColor(1, 6), 0xFF0000u);
    EXPECT_EQ(canvas.Bitmap().PixelColor(3, 3), 0x0000FFu);
    TBitmap green;
    green.SetPixelFormat(TPixelFormat::pf24bit);
    green.SetSize(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) green.ScanLine(y)[3 * x + 1] = 0xFF;
    // Only the top-left 2 by 2 pixels of the bitmap fit at 6,6; the rest falls outside the canvas
    // and is dropped.
    canvas.Draw(6, 6, green);
    EXPECT_EQ(canvas.Bitmap().PixelColor(7, 7), 0x00FF00u);
    EXPECT_EQ(canvas.Bitmap().PixelColor(5, 5), 0x0000FFu);
}

}  // namespace
