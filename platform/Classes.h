// SPDX-License-Identifier: MIT
// Root classes of the platform layer: objects, persistent objects, object
// lists, streams and components.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Exceptions.h"

// Root of every platform class: a polymorphic base, so that senders of events
// can be handed around as TObject* and inspected with dynamic_cast.
class TObject {
  public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// An object whose state can be copied from another object of a compatible class.
class TPersistent : public TObject {
  public:
    // Copies source's state into this object. The base accepts nothing: it
    // raises EConvertError("Cannot assign a <source> to a <this>"). Classes
    // that can copy override it and call the base for sources they reject.
    virtual void Assign(const TPersistent& source);

  protected:
    [[noreturn]] void AssignError(const TPersistent& source) const;
};

// The demangled C++ class name of an object, for messages.
std::string ClassNameOf(const TObject& object);

// An ordered list that owns its objects: removing an item or destroying the
// list destroys the objects.
template <class T>
class TObjectList {
  public:
    int Count() const { return static_cast<int>(items_.size()); }
    T* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
    T* operator[](int index) const { return Items(index); }
    // Takes ownership; returns the object's index.
    int Add(std::unique_ptr<T> item) {
        items_.push_back(std::move(item));
        return Count() - 1;
    }
    void Delete(int index) { items_.erase(items_.begin() + index); }
    void Clear() { items_.clear(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  private:
    std::vector<std::unique_ptr<T>> items_;
};

// ---------------------------------------------------------------------------
// Streams

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A sequence of bytes with a position. Read and Write move as many bytes as
// they can and return the count; ReadBuffer and WriteBuffer demand all of
// them and raise EReadError ("Stream read error") or EWriteError otherwise.
// The integer helpers read and write little-endian values.
class TStream : public TObject {
  public:
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Returns the new position; positions are clamped to 0 from below only.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size() const = 0;
    virtual void SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    // Bytes between the position and the end (0 when the position is past it).
    int64_t Remaining();

    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source's position; count 0 copies the whole
    // source from its first byte. Returns the number of bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);

    uint8_t ReadUInt8();
    uint16_t ReadUInt16();
    uint32_t ReadUInt32();
    int32_t ReadInt32();
    void WriteUInt8(uint8_t value);
    void WriteUInt16(uint16_t value);
    void WriteUInt32(uint32_t value);
    void WriteInt32(int32_t value);
};

// A stream over a growable block of memory that it owns.
class TMemoryStream : public TStream {
  public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t size) override;

    // The bytes; valid until the size changes.
    uint8_t* Memory() { return data_.data(); }
    const uint8_t* Memory() const { return data_.data(); }
    void Clear();
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& stream) const;
    void SaveToFile(const std::string& fileName) const;

  private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};

// File open modes. fmOpenRead opens an existing file read-only and lets others
// read and write it meanwhile (fmShareDenyNone is accepted and is what every
// read open does on POSIX); fmCreate creates or truncates a file for writing.
enum : uint32_t { fmOpenRead = 0x0000, fmShareDenyNone = 0x0040, fmCreate = 0xFF00 };

// A stream on a named file. '\' in the name is a folder separator, as '/'.
// Opening failures raise EFOpenError naming the file as given. A write the
// system fails (in Write, SetSize, or a Seek, Size or Close that writes out
// buffered bytes) raises EWriteError naming the file; a stream opened for
// reading takes no bytes (Write returns 0). Writes are buffered, so the last
// of them may only fail when the file is closed: a writer that finishes a
// file calls Close, which reports that failure. The destructor closes a
// stream still open but cannot report anything.
class TFileStream : public TStream {
  public:
    TFileStream(const std::string& fileName, uint32_t mode);
    ~TFileStream() override;
    // Writes out what is buffered and closes the file. Afterwards the stream
    // is empty and takes no bytes; closing again does nothing.
    void Close();
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() const override;
    void SetSize(int64_t size) override;
    const std::string& FileName() const { return fileName_; }

  private:
    EWriteError WriteError(int error) const;
    // Raises WriteError(error) for a write the system failed, which Close
    // reports again.
    [[noreturn]] void WriteFailed(int error) const;
    void Flush() const;

    std::string fileName_;
    std::FILE* file_ = nullptr;
    bool writable_ = false;
    // errno of the first failed write, for Close to report again.
    mutable int writeError_ = 0;
};

// The POSIX form of a file name that may use '\' as its folder separator.
std::string NativeFileName(const std::string& fileName);

// ---------------------------------------------------------------------------
// Components

class TComponent;

enum class TOperation { opInsert, opRemove };

// Component states (bit flags of TComponent::ComponentState()).
enum : uint32_t {
    csLoading = 0x01,
    csReading = 0x02,
    csWriting = 0x04,
    csDestroying = 0x08,
    csDesigning = 0x10
};

// Handed to DefineProperties: a component declares the properties it streams
// itself (beside its published ones). A binary property's reader receives a
// stream positioned at the property's bytes (and nothing more); its writer
// writes them. hasData false means the property is left out when writing.
class TFiler {
  public:
    using TStreamProc = std::function<void(TStream&)>;
    virtual ~TFiler() = default;
    virtual void DefineBinaryProperty(const std::string& name, TStreamProc readData,
                                      TStreamProc writeData, bool hasData) = 0;
};

// A filer that keeps what DefineProperties declares.
class TDefinitionList : public TFiler {
  public:
    struct TDefinition {
        std::string name;
        TStreamProc read, write;
        bool hasData;
    };
    void DefineBinaryProperty(const std::string& name, TStreamProc readData, TStreamProc writeData,
                              bool hasData) override {
        definitions.push_back({name, std::move(readData), std::move(writeData), hasData});
    }
    std::vector<TDefinition> definitions;
};

// A named object with an owner. The owner holds its owned components in
// insertion order and destroys them (last first) when it is destroyed;
// destroying a component removes it from its owner. On every insertion and
// removal the owner's Notification runs, and the base Notification passes it
// on to every owned component, so siblings learn of each other's removal.
class TComponent : public TPersistent {
  public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    // Raises EReadError when a sibling already has the name (names compare
    // case-insensitively, as in form files); an empty name is always allowed.
    void SetName(const std::string& name);

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
    // The owned component of that name (case-insensitive), or nullptr.
    TComponent* FindComponent(const std::string& name) const;

    uint32_t ComponentState() const { return state_; }
    bool IsLoading() const { return (state_ & csLoading) != 0; }
    bool IsDesigning() const { return (state_ & csDesigning) != 0; }
    bool IsDestroying() const { return (state_ & csDestroying) != 0; }
    // Turns design mode on or off for this component and those it owns.
    void SetDesigning(bool designing);
    // Used by the form reader around reading a component.
    void SetLoading(bool loading);
    // Marks the component as being destroyed; derived destructors call it
    // first, so that nothing lays out or notifies through it any more.
    void Destroying() { state_ |= csDestroying; }

    // Called once the whole form holding the component has been read and its
    // references resolved. The base clears the loading state.
    virtual void Loaded();
    // See the class comment.
    virtual void Notification(TComponent* component, TOperation operation);
    // Declares binary (self-streamed) properties; the base declares none.
    virtual void DefineProperties(TFiler& filer);

    // The tree that form text nests objects by, beside ownership. The parent
    // a component is shown in (the base has none), and setting it when the
    // component is read inside parent's object (the base ignores it).
    virtual TComponent* GetParentComponent() const;
    virtual void SetParentComponent(TComponent* parent);
    // Calls proc for each component written inside this one's object when
    // root is written: the base, when it is root, for every component it
    // owns that has no parent component.
    virtual void GetChildren(const std::function<void(TComponent&)>& proc, TComponent& root);
    // The event handler a component offers under a name, for form text read
    // into it (a std::function of the event's signature inside), or nullptr;
    // the base offers none.
    virtual const std::any* FindMethod(const std::string& name) const;

    // Moves a component into this one's ownership (taking it from its owner).
    void InsertComponent(TComponent* component);
    // Releases ownership; the component is not destroyed.
    void RemoveComponent(TComponent* component);
    // Destroys every owned component, last first.
    void DestroyComponents();

    // Handler names of the event properties read from a form (property name
    // to handler name), so that writing the form gives them back.
    std::map<std::string, std::string>& EventNames() { return eventNames_; }

  private:
    TComponent* owner_ = nullptr;
    std::string name_;
    std::vector<TComponent*> components_;
    uint32_t state_ = 0;
    std::map<std::string, std::string> eventNames_;
};
