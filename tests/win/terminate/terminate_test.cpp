// The program's own terminate handler (src/win/terminate.cpp), which stands in for
// the C++ runtime's: what it writes to standard error and that it aborts.
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

namespace {

void Throw(bool standard) {
    if (standard) throw std::runtime_error("the disk is full");
    throw 7;
}

// Called through a pointer the compiler cannot see through, so that the throw
// reaches the noexcept boundary at run time.
void (*volatile g_throw)(bool) = &Throw;

void ThrowFromNoexcept(bool standard) noexcept { g_throw(standard); }

TEST(TerminateHandlerDeathTest, NamesTheMessageOfAnUncaughtExceptionAndAborts) {
    // abort() ends the process with exit code 3.
    EXPECT_EXIT(ThrowFromNoexcept(true), testing::ExitedWithCode(3),
                "terminate called after throwing an exception: the disk is full\n");
    EXPECT_EXIT(ThrowFromNoexcept(false), testing::ExitedWithCode(3),
                "terminate called after throwing an exception\n");
    EXPECT_EXIT(std::terminate(), testing::ExitedWithCode(3), "terminate called without an active exception\n");
}

TEST(TerminateHandlerDeathTest, IsAlsoWhatResettingTheHandlerRestores) {
    std::set_terminate([] { std::abort(); });
    std::set_terminate(nullptr);
    EXPECT_EXIT(ThrowFromNoexcept(true), testing::ExitedWithCode(3), "the disk is full");
}

}  // namespace
