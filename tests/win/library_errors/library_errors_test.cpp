// The program's own versions of the functions through which the C++ runtime's
// headers raise their errors (src/win/library_errors.cpp): each error still comes
// as a std::exception with the runtime's message, and the allocation errors as the
// runtime's own types.
#include <gtest/gtest.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Keeps the compiler from seeing the values, so every check happens at run time.
template <typename T>
T Opaque(T value) {
    static volatile bool keep = true;
    return keep ? value : T{};
}

std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(LibraryErrors, CarryTheRuntimesMessages) {
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string message;
    };
    const std::string text = "abc";
    const std::vector<int> numbers = {1, 2};
    const Case cases[] = {
        {"a position past the end of a string", [&] { (void)text.substr(Opaque<std::size_t>(5)); },
         "basic_string::substr: __pos (which is 5) > this->size() (which is 3)"},
        {"an element past the end of a vector", [&] { (void)numbers.at(Opaque<std::size_t>(7)); },
         "vector::_M_range_check: __n (which is 7) >= this->size() (which is 2)"},
        {"a string longer than any", [&] { std::string s; s.reserve(Opaque(s.max_size()) + 1); },
         "basic_string::_M_create"},
        {"a vector longer than any", [&] { std::vector<int> v; v.reserve(Opaque(v.max_size()) + 1); },
         "vector::reserve"},
        {"a string made from a null pointer", [] { std::string s(Opaque<const char*>(nullptr)); },
         "basic_string: construction from null is not valid"},
        {"a replacement past the end", [&] { std::string s = text; s.replace(Opaque<std::size_t>(9), 1, "x"); },
         "basic_string::replace: __pos (which is 9) > this->size() (which is 3)"},
    };
    for (const Case& c : cases) EXPECT_EQ(MessageOf(c.action), c.message) << c.name;
}

TEST(LibraryErrors, AllocationErrorsKeepTheirTypes) {
    std::allocator<std::uint64_t> allocator;
    EXPECT_THROW((void)allocator.allocate(Opaque(std::size_t(-1) / 4)), std::bad_array_new_length);
    EXPECT_THROW((void)allocator.allocate(Opaque(std::size_t(-1) / 16)), std::bad_alloc);
}

// They are errors of the program's own kind now, not std::logic_error (nothing
// catches that by name); this shows the runtime's versions are not the ones linked.
TEST(LibraryErrors, AreTheProgramsOwn) {
    bool logic_error = false, other = false;
    try {
        (void)std::string("abc").substr(Opaque<std::size_t>(5));
    } catch (const std::logic_error&) {
        logic_error = true;
    } catch (const std::exception&) {
        other = true;
    }
    EXPECT_FALSE(logic_error);
    EXPECT_TRUE(other);
}

// A message longer than the error keeps is cut, not overrun.
TEST(LibraryErrors, LongMessagesAreCut) {
    const std::string message = MessageOf([] { std::__throw_logic_error(Opaque(std::string(400, 'x')).c_str()); });
    EXPECT_EQ(message, std::string(255, 'x'));
}

}  // namespace
