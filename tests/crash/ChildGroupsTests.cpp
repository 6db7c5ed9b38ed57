// The table of command groups that the crash guard kills before a restart: a fixed table
// refuses a child it has no slot for, and what the guard has taken the runner leaves alone.
// The test has its own copy of the table (the source is compiled in), not the kit's.
#include "command/ChildGroups.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace child_groups = nelk::detail::child_groups;

namespace {

TEST(ChildGroups, AFullTableRefusesTheNextChildUntilASlotIsFreed)
{
    std::set<int> reserved;
    for (int i = 0; i < child_groups::slots; i++) {
        int slot = child_groups::Reserve();
        ASSERT_GE(slot, 0) << "slot " << i << " of " << child_groups::slots;
        reserved.insert(slot);
    }
    EXPECT_EQ(reserved.size(), size_t(child_groups::slots)) << "no slot is given twice";
    EXPECT_EQ(child_groups::Reserve(), child_groups::table_full);
    child_groups::Record(*reserved.begin(), -1);
    EXPECT_EQ(child_groups::Reserve(), *reserved.begin()) << "a spawn that failed frees its slot";
    for (int slot : reserved)
        child_groups::Record(slot, -1);
}

// A child in a group of its own, with a grandchild in that group, as a command's shell has:
// both wait for good.
pid_t StartGroup()
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setpgid(0, 0);
    if (fork() == 0) {
        for (;;)
            pause();
    }
    for (;;)
        pause();
}

TEST(ChildGroups, WhatTheGuardHasKilledTheRunnerNeitherSignalsNorReaps)
{
    int slot = child_groups::Reserve();
    ASSERT_GE(slot, 0);
    pid_t leader = StartGroup();
    ASSERT_GT(leader, 0);
    // Made here as well as in the child, so that the group is there before it is signalled.
    ASSERT_EQ(setpgid(leader, leader), 0);
    child_groups::Record(slot, leader);
    EXPECT_TRUE(child_groups::Signal(slot, leader, 0)) << "a live group is the runner's to signal";

    // As before a default action: killed, not reaped (a restart reaps too; the bar's tests see
    // that).
    child_groups::KillAll(false);
    int status = 0;
    EXPECT_FALSE(child_groups::Signal(slot, leader, SIGKILL)) << "the guard has the group";
    EXPECT_FALSE(child_groups::Reap(slot, leader, &status)) << "the guard has the leader";
    ASSERT_EQ(waitpid(leader, &status, 0), leader) << "the leader was reaped by the runner";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the leader ended: " << status;
    EXPECT_EQ(child_groups::Reserve(), child_groups::program_ending)
        << "no command starts once the guard has killed the groups";
}

} // namespace
