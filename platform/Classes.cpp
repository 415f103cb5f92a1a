/*
 * Implements the base of persistent objects, byte streams in memory and on disk, and the ownership
 * tree of components. The stream base builds exact-length transfers, little-endian integers and
 * copying on the Read and Write of the concrete streams, so a short transfer becomes an exception
 * in one place. A component's owner_ and its owner's components_ list mirror each other;
 * InsertComponent and RemoveComponent change both and announce the change through Notification.
 * Destroying a component destroys what it owns first, then detaches it from its own owner.
 */
#include "Classes.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

std::string ClassNameOf(const TObject& object) {
    const char* mangled = typeid(object).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // The mangled name serves when demangling fails. The text is copied into the string before the
    // buffer, which __cxa_demangle allocates with malloc, is freed.
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    return name;
}

void TPersistent::Assign(const TPersistent& source) {
    AssignError(source);
}

void TPersistent::AssignError(const TPersistent& source) const {
    throw EConvertError("Cannot assign a " + ClassNameOf(source) + " to a " + ClassNameOf(*this));
}

// ---------------------------------------------------------------------------
// TStream

int64_t TStream::Remaining() {
    int64_t left = Size() - Position();
    return left > 0 ? left : 0;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // Read may deliver less than asked; here that is an error, though the bytes it did deliver are
    // consumed. A count of 0 passes, as the streams below return 0 for it.
    if (count < 0 || Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count < 0 || Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // A count of 0 means the whole source from its start; any other count copies from the source's
    // current position. For example, 150000 bytes go as chunks of 65536, 65536 and 18928. If one
    // fails, the earlier chunks stay written.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    if (count < 0) throw EReadError("Stream read error");
    uint8_t chunk[65536];
    int64_t done = 0;
    while (done < count) {
        int64_t n = std::min<int64_t>(count - done, sizeof chunk);
        source.ReadBuffer(chunk, n);
        WriteBuffer(chunk, n);
        done += n;
    }
    return done;
}

uint8_t TStream::ReadUInt8() {
    uint8_t b;
    ReadBuffer(&b, 1);
    return b;
}

uint16_t TStream::ReadUInt16() {
    uint8_t b[2];
    ReadBuffer(b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t TStream::ReadUInt32() {
    uint8_t b[4];
    ReadBuffer(b, 4);
    // Each byte is widened to uint32_t first: as a promoted int, a top byte of 0x80 or more would
    // be shifted into the sign bit. Bytes 78 56 34 12 (hex) give 0x12345678.
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

int32_t TStream::ReadInt32() {
    return static_cast<int32_t>(ReadUInt32());
}

void TStream::WriteUInt8(uint8_t value) {
    WriteBuffer(&value, 1);
}

void TStream::WriteUInt16(uint16_t value) {
    uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    WriteBuffer(b, 2);
}

void TStream::WriteUInt32(uint32_t value) {
    uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    WriteBuffer(b, 4);
}

void TStream::WriteInt32(int32_t value) {
    WriteUInt32(static_cast<uint32_t>(value));
}

// ---------------------------------------------------------------------------
// TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // Seek may leave the position beyond the end, so that case reads nothing instead of giving a
    // negative length below.
    if (count <= 0 || position_ >= Size()) return 0;
    int64_t n = std::min(count, Size() - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Writing beyond the end grows the data, including any gap: 3 bytes at position 10 of a 4-byte
    // stream make it 13 long. Overwriting inside the data leaves the size alone.
    if (position_ + count > Size()) SetSize(position_ + count);
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? position_
                                                      : Size();
    // Clamped at the start only; a position past the end is allowed. In a 10-byte stream, -4 from
    // the end gives 6 and -12 gives 0.
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
}

void TMemoryStream::SetSize(int64_t size) {
    if (size < 0) throw EWriteError("Stream write error");
    try {
        data_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    } catch (const std::length_error&) {
        throw EOutOfMemory();
    }
    // Shrinking pulls the position back to the new end; growing does not move it.
    if (position_ > size) position_ = size;
}

void TMemoryStream::Clear() {
    data_.clear();
    data_.shrink_to_fit();
    position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
    // The source is read from its start wherever it stood, and replaces the old contents. This
    // stream is then left at position 0, ready for reading.
    stream.SetPosition(0);
    SetSize(stream.Size());
    position_ = 0;
    if (!data_.empty()) stream.ReadBuffer(data_.data(), Size());
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
    LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& stream) const {
    // Writes all the data regardless of position_, at the target's current position.
    if (!data_.empty()) stream.WriteBuffer(data_.data(), Size());
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
    // Closed explicitly because the destructor ignores the result of fclose, and an error in
    // writing the last buffered bytes would go unreported.
    file.Close();
}

// ---------------------------------------------------------------------------
// TFileStream

std::string NativeFileName(const std::string& fileName) {
    std::string name = fileName;
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName) {
    // Only the bits under 0xFF00 decide. fmCreate empties or creates the file and allows reading
    // too; any other mode opens an existing file for reading only.
    writable_ = (mode & 0xFF00) == fmCreate;
    file_ = std::fopen(NativeFileName(fileName).c_str(), writable_ ? "w+b" : "rb");
    if (file_ == nullptr) {
        // Fetched at once, before building the message can change errno.
        std::string why = std::strerror(errno);
        throw EFOpenError((writable_ ? "Cannot create file \"" : "Cannot open file \"") + fileName +
                          "\". " + why);
    }
}

TFileStream::~TFileStream() {
    if (file_ != nullptr) std::fclose(file_);
}

void TFileStream::Close() {
    if (file_ == nullptr) return;
    std::FILE* file = file_;
    // Cleared before anything can throw, so the destructor does not close the same handle twice
    // and a second Close does nothing.
    file_ = nullptr;
    // After a failed write fclose may succeed without the lost bytes.
    if (std::fclose(file) != 0 && writable_) WriteFailed(errno);
    if (writeError_ != 0) WriteFailed(writeError_);
}

EWriteError TFileStream::WriteError(int error) const {
    return EWriteError("Cannot write file \"" + fileName_ + "\". " + std::strerror(error));
}

void TFileStream::WriteFailed(int error) const {
    // The first error is kept so that Close reports it again, even if the caller swallowed this
    // exception.
    if (writeError_ == 0) writeError_ = error;
    throw WriteError(error);
}

void TFileStream::Flush() const {
    if (writable_ && std::fflush(file_) != 0) WriteFailed(errno);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || file_ == nullptr) return 0;
    return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    // A read-only or closed file yields 0, which WriteBuffer turns into EWriteError; a short
    // fwrite throws from here directly.
    if (count <= 0 || !writable_ || file_ == nullptr) return 0;
    const size_t written = std::fwrite(buffer, 1, static_cast<size_t>(count), file_);
    if (written != static_cast<size_t>(count)) WriteFailed(errno);
    return static_cast<int64_t>(written);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (file_ == nullptr) return 0;
    // Flushed here rather than inside fseeko, whose failure could not be told
    // apart from a position before the start.
    Flush();
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                 : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                    : SEEK_END;
    // A target before the start makes fseeko fail; the position then becomes 0, as in
    // TMemoryStream::Seek.
    if (fseeko(file_, offset, whence) != 0) fseeko(file_, 0, SEEK_SET);
    return ftello(file_);
}

int64_t TFileStream::Size() const {
    if (file_ == nullptr) return 0;
    Flush();
    // The size is found by moving to the end, so the position is saved and put back for the next
    // read or write.
    off_t here = ftello(file_);
    fseeko(file_, 0, SEEK_END);
    off_t size = ftello(file_);
    fseeko(file_, here, SEEK_SET);
    return size;
}

void TFileStream::SetSize(int64_t size) {
    // These two throw without WriteFailed: a refused call loses no data, so Close must not report
    // it later.
    if (!writable_ || file_ == nullptr) throw WriteError(EBADF);
    if (size < 0) throw WriteError(EINVAL);
    // ftruncate works on the descriptor beneath the buffer; bytes still buffered would otherwise
    // be written after the cut and could lengthen the file again. The file position is not moved.
    Flush();
    if (ftruncate(fileno(file_), size) != 0) WriteFailed(errno);
}

// ---------------------------------------------------------------------------
// TComponent

namespace {
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

TComponent::TComponent(TComponent* owner) {
    // The owner's Notification runs during this call, when derived constructors have not yet run:
    // handlers see a plain TComponent without a name.
    if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    state_ |= csDestroying;
    DestroyComponents();
    // Skipped when the owner is doing the deleting, since DestroyComponents has already cleared
    // owner_.
    if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name) {
    if (name == name_) return;
    if (!name.empty() && owner_ != nullptr) {
        TComponent* other = owner_->FindComponent(name);
        // The search ignores case, so changing "button" to "Button" finds this very component,
        // which is no clash.
        if (other != nullptr && other != this)
            throw EReadError("A component named " + name + " already exists");
    }
    name_ = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    if (name.empty()) return nullptr;
    for (TComponent* c : components_)
        if (SameText(c->name_, name)) return c;
    return nullptr;
}

void TComponent::SetDesigning(bool designing) {
    if (designing)
        state_ |= csDesigning;
    else
        state_ &= ~csDesigning;
    for (TComponent* c : components_) c->SetDesigning(designing);
}

void TComponent::SetLoading(bool loading) {
    if (loading)
        state_ |= csLoading | csReading;
    else
        state_ &= ~(csLoading | csReading);
}

void TComponent::Loaded() {
    state_ &= ~(csLoading | csReading);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
    // A copy: a handler may destroy components of this owner.
    std::vector<TComponent*> owned = components_;
    for (TComponent* c : owned)
        if (std::find(components_.begin(), components_.end(), c) != components_.end())
            c->Notification(component, operation);
}

void TComponent::DefineProperties(TFiler&) {}

TComponent* TComponent::GetParentComponent() const {
    return nullptr;
}

void TComponent::SetParentComponent(TComponent*) {}

void TComponent::GetChildren(const std::function<void(TComponent&)>& proc, TComponent& root) {
    // Only the root itself reports children here, and just those owned components that have no
    // parent component.
    if (this != &root) return;
    for (int i = 0; i < ComponentCount(); ++i) {
        TComponent* owned = Components(i);
        if (owned->GetParentComponent() == nullptr) proc(*owned);
    }
}

const std::any* TComponent::FindMethod(const std::string&) const {
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
    if (component->owner_ == this) return;
    if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
    if (!component->name_.empty() && FindComponent(component->name_) != nullptr)
        throw EReadError("A component named " + component->name_ + " already exists");
    components_.push_back(component);
    component->owner_ = this;
    // An owner in design state passes it on to the newcomer and all it owns; an owner outside it
    // leaves the newcomer's state as it was.
    if ((state_ & csDesigning) != 0) component->SetDesigning(true);
    Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    auto it = std::find(components_.begin(), components_.end(), component);
    if (it == components_.end()) return;
    // Sent while the component is still listed and owned, so it hears of its own removal too.
    // Handlers may change the list, which invalidates the iterator; hence the second search.
    Notification(component, TOperation::opRemove);
    it = std::find(components_.begin(), components_.end(), component);
    if (it != components_.end()) components_.erase(it);
    component->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
    while (!components_.empty()) {
        TComponent* last = components_.back();
        // Detached before deletion, so its destructor does not call back into this list. Going
        // from the back and testing for empty each time copes with destructors that remove further
        // components.
        RemoveComponent(last);
        delete last;
    }
}
