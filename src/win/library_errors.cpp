// How the C++ runtime's headers raise their errors (a string or a vector asked
// for more than it can hold, a position past the end, an allocation too large),
// replaced by functions of ours.
//
// The runtime's own versions live in one object that throws std::logic_error and
// its kin; their constructors keep the message in the old reference-counted
// string, and with it come that whole string class, a second copy of the standard
// string and the random device (about 45 KB of the executable). Ours throw an
// exception of our own, derived from std::exception, with the same message (what()
// gives the runtime's text word for word), and the allocation errors as the
// runtime's own std::bad_alloc and std::bad_array_new_length. Nothing in the program
// catches the logic error types by name: a handler for std::exception, or for
// anything, sees the same as before. Like the terminate handler, this has to be an
// object of the executable itself.
#include <cstdarg>
#include <cstddef>
#include <exception>
#include <new>
#include <typeinfo>

namespace {

// An error the runtime's headers raised, with its message.
class LibraryError final : public std::exception {
public:
    explicit LibraryError(const char* message) {
        std::size_t at = 0;
        for (; message[at] != '\0' && at + 1 < sizeof(text_); ++at) text_[at] = message[at];
        text_[at] = '\0';
    }
    const char* what() const noexcept override { return text_; }

private:
    char text_[256];
};

// The runtime's message formats: "%s", "%zu" and "%%", written into `out`.
void FormatInto(char* out, std::size_t room, const char* format, va_list args) {
    std::size_t at = 0;
    auto put = [&](char c) {
        if (at + 1 < room) out[at++] = c;
    };
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            for (const char* s = va_arg(args, const char*); *s != '\0'; ++s) put(*s);
            ++p;
        } else if (p[0] == '%' && p[1] == 'z' && p[2] == 'u') {
            char digits[24];
            int count = 0;
            std::size_t value = va_arg(args, std::size_t);
            do {
                digits[count++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value != 0);
            while (count > 0) put(digits[--count]);
            p += 2;
        } else if (p[0] == '%' && p[1] == '%') {
            put('%');
            ++p;
        } else {
            put(*p);
        }
    }
    out[at] = '\0';
}

}  // namespace

namespace std {

void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_cast(); }
void __throw_bad_typeid() { throw bad_typeid(); }
void __throw_bad_exception() { throw bad_exception(); }
void __throw_logic_error(const char* message) { throw LibraryError(message); }
void __throw_domain_error(const char* message) { throw LibraryError(message); }
void __throw_invalid_argument(const char* message) { throw LibraryError(message); }
void __throw_length_error(const char* message) { throw LibraryError(message); }
void __throw_out_of_range(const char* message) { throw LibraryError(message); }
void __throw_runtime_error(const char* message) { throw LibraryError(message); }
void __throw_range_error(const char* message) { throw LibraryError(message); }
void __throw_overflow_error(const char* message) { throw LibraryError(message); }
void __throw_underflow_error(const char* message) { throw LibraryError(message); }

void __throw_out_of_range_fmt(const char* format, ...) {
    char message[256];
    va_list args;
    va_start(args, format);
    FormatInto(message, sizeof(message), format, args);
    va_end(args);
    throw LibraryError(message);
}

}  // namespace std
