#include "app/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/plugin_fixtures.hpp"

namespace orrely::app {
namespace {

using test::TempDir;

TEST(InstanceLock, OnlyOneHolderAndTheDirectoryIsCreatedPrivate) {
    TempDir root;
    auto dir = root.path() / "data" / "net.zennary.Orrely";
    EXPECT_TRUE(claim_instance_lock(dir));
    // Another claim (another open file, as a second process would make) finds it held.
    EXPECT_FALSE(claim_instance_lock(dir));
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(InstanceLock, AKilledHolderLeavesNoStaleLock) {
    TempDir root;
    auto dir = root.path() / "data";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char held = claim_instance_lock(dir) ? '1' : '0';
        if (::write(ready[1], &held, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, '1');
    EXPECT_FALSE(claim_instance_lock(dir));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(claim_instance_lock(dir));
}

TEST(InstanceLock, ARelaunchedImageCanTakeItAgain) {
    // A relaunch replaces the process image with exec; the lock must not outlive the old image,
    // or the new one would take itself for a second launch.
    TempDir root;
    auto dir = root.path() / "data";
    int exec_done[2];
    ASSERT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!claim_instance_lock(dir)) ::_exit(2);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(3);
    }
    ::close(exec_done[1]);
    char unused;
    EXPECT_EQ(::read(exec_done[0], &unused, 1), 0);  // end of file: the child has exec'd (or ended)
    ::close(exec_done[0]);
    EXPECT_TRUE(claim_instance_lock(dir));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child did not reach exec";
}

TEST(InstanceLock, AnUnusableDirectoryDoesNotStopStartUp) {
    // The database step reports the real fault; the lock does not invent one.
    TempDir root;
    auto file = root.path() / "not-a-directory";
    test::write_file(file, "x");
    EXPECT_TRUE(claim_instance_lock(file / "data"));
}

}  // namespace
}  // namespace orrely::app
