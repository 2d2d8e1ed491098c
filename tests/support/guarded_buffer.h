// SPDX-License-Identifier: Apache-2.0
// Memory with an inaccessible page on each side. Data placed flush against
// either guard makes a one-element over-read or over-write fault every time
// instead of hiding in allocator padding.
#ifndef NORVANE_TESTS_GUARDED_BUFFER_H_
#define NORVANE_TESTS_GUARDED_BUFFER_H_

#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace norvane_test {

class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    usable_ = (bytes + page_ - 1) / page_ * page_;
    if (usable_ == 0) usable_ = page_;
    total_ = usable_ + 2 * page_;
    void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(p);
    if (mprotect(base_, page_, PROT_NONE) != 0 ||
        mprotect(base_ + page_ + usable_, page_, PROT_NONE) != 0) {
      std::abort();
    }
  }
  ~GuardedBuffer() { munmap(base_, total_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Where `count` elements of T end exactly at the back guard.
  template <class T>
  T* FlushEnd(size_t count) {
    return reinterpret_cast<T*>(base_ + page_ + usable_ - count * sizeof(T));
  }
  // Elements of T starting right after the front guard.
  template <class T>
  T* FlushStart() {
    return reinterpret_cast<T*>(base_ + page_);
  }

  // After this, a write anywhere in the buffer faults too (for inputs).
  void MakeReadOnly() {
    if (mprotect(base_ + page_, usable_, PROT_READ) != 0) std::abort();
  }

  // Copies `count` elements flush against one guard and returns them there.
  template <class T>
  T* Place(const T* src, size_t count, bool at_end) {
    T* dst = at_end ? FlushEnd<T>(count) : FlushStart<T>();
    if (count != 0) std::memcpy(dst, src, count * sizeof(T));
    return dst;
  }

 private:
  size_t page_ = 0, usable_ = 0, total_ = 0;
  uint8_t* base_ = nullptr;
};

}  // namespace norvane_test

#endif  // NORVANE_TESTS_GUARDED_BUFFER_H_
