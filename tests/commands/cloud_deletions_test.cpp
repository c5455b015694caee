/*
 * Deletes laps and sessions at awkward moments of their upload and checks that the next pass
 * removes them from the fake cloud too. Each case uploads and deletes in its own way; a common
 * tail then runs one more pass and compares the server's laps, traces and sessions. One server and
 * one database serve all the cases, so the loop empties both before each.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "commands/session_commands.h"
#include "recorder/lap_store.h"
#include "support/cloud_test.h"
#include "support/wait.h"

namespace velomark {
namespace {

using fake::ScriptedAnswer;

// A lap or session the cloud may hold is deleted there too, however far its upload got.
class CloudDeletions : public test::CloudTest {
 protected:
  // ASSERT_TRUE leaves the function with a plain return, so these helpers have to return void.
  void delete_lap(int id) {
    auto g = db_->lock();
    ASSERT_TRUE(g.ok());
    delete_lap_with_tombstone(g->conn(), id);
  }
  void delete_session(int id) {
    auto g = db_->lock();
    ASSERT_TRUE(g.ok());
    delete_session_rows(g->conn(), id);
  }
  // A pass held at its POST while `meanwhile` runs; it goes on afterwards.
  void pass_with_post_held(const std::function<void()>& meanwhile) {
    ScriptedAnswer held;
    held.builtin = true;
    held.hold = true;
    server_.script("POST /api/sync", held);
    // The pass blocks on the held POST, so it needs a thread of its own.
    std::thread pass([this] { (void)pass_to(server_.url()); });
    // Once the POST has arrived its content is fixed, so a deletion made from here on comes too
    // late to change it.
    ASSERT_TRUE(test::wait_until([&] { return !server_.requests("POST", "/api/sync").empty(); }));
    meanwhile();
    // Has to come before the join, as the pass cannot end while its POST is held.
    server_.release_held();
    pass.join();
  }

  fake::FakeCloud server_;
};

TEST_F(CloudDeletions, WhatTheCloudMayHoldIsDeletedThereAfterTheNextPass) {
  struct Case {
    const char* name;
    std::function<void()> upload_and_delete;
    std::vector<int> deleted_laps;
    bool session_deleted;
  };
  const Case cases[] = {
      {"a lap whose trace upload failed",
       [&] {
         ScriptedAnswer broken;
         broken.status = 500;
         server_.script("PUT /api/laps/" + lap_uuid(3) + "/trace", broken);
         ASSERT_FALSE(pass_to(server_.url()).ok());
         delete_lap(3);
       },
       {3},
       false},
      {"a lap deleted while its request was on the way",
       [&] { pass_with_post_held([&] { delete_lap(3); }); },
       {3},
       false},
      {"a session deleted while its request was on the way",
       [&] { pass_with_post_held([&] { delete_session(1); }); },
       {1, 2, 3, 4},
       true},
      {"a session whose own mark was missed while its laps went up",
       [&] {
         ASSERT_TRUE(pass_to(server_.url()).ok());
         // Takes back the mark the pass has just set on the session but leaves those of its laps.
         exec("UPDATE sessions SET synced_at = NULL");
         delete_session(1);
       },
       {1, 2, 3, 4},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM laps; DELETE FROM sessions; DELETE FROM sync_deletions");
    server_.clear_store();
    server_.clear_scripts();
    server_.clear_requests();
    add_session(1);
    for (int n = 1; n <= 4; ++n) add_lap(n, 1);

    c.upload_and_delete();
    ASSERT_TRUE(pass_to(server_.url()).ok());

    auto laps = server_.laps();
    auto traces = server_.traces();
    for (int n : c.deleted_laps) {
      EXPECT_EQ(laps.count(lap_uuid(n)), 0u) << n;
      EXPECT_EQ(traces.count(lap_uuid(n)), 0u) << n;
    }
    // Four laps were added: deleting lap 3 leaves three, and deleting the session leaves none.
    EXPECT_EQ(laps.size(), 4 - c.deleted_laps.size());
    EXPECT_EQ(server_.sessions().count(session_uuid(1)), c.session_deleted ? 0u : 1u);
    // A deletion that has been carried out leaves no row waiting for a later pass.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_deletions"), 0);
  }
}

}  // namespace
}  // namespace velomark
