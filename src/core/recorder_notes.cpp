#include "core/recorder_notes.h"

#include <deque>
#include <mutex>

namespace velomark {

namespace {

struct NoteQueue {
  std::mutex mu;  // held only to queue or take; nothing else is locked meanwhile
  std::deque<std::string> notes;
};

NoteQueue& queue() {
  // Leaked on purpose: detached threads may post while static destructors run at exit.
  static NoteQueue* q = new NoteQueue();
  return *q;
}

}  // namespace

void post_recorder_note(std::string message) {
  NoteQueue& q = queue();
  std::lock_guard lk(q.mu);
  q.notes.push_back(std::move(message));
  while (q.notes.size() > kRecorderNotesKept) q.notes.pop_front();
}

std::vector<std::string> take_recorder_notes() {
  NoteQueue& q = queue();
  std::lock_guard lk(q.mu);
  std::vector<std::string> out(std::make_move_iterator(q.notes.begin()), std::make_move_iterator(q.notes.end()));
  q.notes.clear();
  return out;
}

}  // namespace velomark
