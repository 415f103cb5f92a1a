// SPDX-License-Identifier: MIT
// Run-time data that a core object's Prepare() works out from its fields (the
// pose tables of an animation, the skin layout of a submesh): made once, never
// changed, and shared read-only by every instance that uses it, so that
// instances on several threads read it without a lock. An instance made after
// the fields changed, which finds the prepared data made from other fields,
// makes its own; the next Prepare() makes it once again for all. A copy of
// the object, or an object assigned to, starts unprepared.
#pragma once

#include <memory>
#include <utility>

template <typename Data>
class KynPrepared {
  public:
    KynPrepared() = default;
    KynPrepared(const KynPrepared&) {}
    KynPrepared& operator=(const KynPrepared&) {
        data.reset();
        return *this;
    }

    // nullptr until prepared.
    const Data* Get() const { return data.get(); }
    const std::shared_ptr<const Data>& Shared() const { return data; }
    void Set(std::shared_ptr<const Data> made) { data = std::move(made); }
    void Reset() { data.reset(); }

  private:
    std::shared_ptr<const Data> data;
};
