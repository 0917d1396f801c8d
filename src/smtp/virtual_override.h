// Whether an object's class overrides a virtual member function, told from
// the object's virtual table: the transfer calls a line hook for every line
// only where a class has put code of its own behind it. The tables are
// read as the Itanium C++ ABI lays them out (GCC and clang, on Linux and
// with mingw-w64, x86 and x86-64): the object begins with a pointer to its
// class's table, and a pointer to a virtual member holds one more than the
// byte offset of the function's entry. Where that layout is not known,
// every function counts as overridden, which calls every hook: slower, and
// still right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessiva::smtp {

#if defined(__GXX_ABI_VERSION) && (defined(__x86_64__) || defined(__i386__))
#define TESSIVA_KNOWN_VIRTUAL_TABLES 1
#else
#define TESSIVA_KNOWN_VIRTUAL_TABLES 0
#endif

class VirtualTable {
 public:
  VirtualTable() = default;
  // The table of the class whose constructor runs: taken there, it holds
  // that class's own functions, whatever class the object will end as.
  explicit VirtualTable(const void* object) { std::memcpy(&entries_, object, sizeof entries_); }

  // Whether `object` (of a class derived from the one this table was taken
  // in) calls another function than that class for `member`.
  template <class Object, class Class, class Result, class... Args>
  bool Overridden(const Object* object, Result (Class::*member)(Args...)) const {
#if TESSIVA_KNOWN_VIRTUAL_TABLES
    struct MemberPointer {
      std::uintptr_t pointer;
      std::ptrdiff_t adjustment;
    };
    static_assert(sizeof member == sizeof(MemberPointer));
    MemberPointer raw;
    std::memcpy(&raw, &member, sizeof raw);
    if (entries_ == nullptr || (raw.pointer & 1) == 0 || raw.adjustment != 0) return true;  // not a virtual's
    const std::size_t slot = (raw.pointer - 1) / sizeof(void*);
    const void* const* now = nullptr;
    std::memcpy(&now, static_cast<const void*>(object), sizeof now);
    return now[slot] != entries_[slot];
#else
    (void)object;
    (void)member;
    return true;
#endif
  }

 private:
  const void* const* entries_ = nullptr;
};

}  // namespace tessiva::smtp
