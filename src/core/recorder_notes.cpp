/*
 * A bounded queue behind one mutex that passes log lines from posting threads to whoever drains
 * it.
 */
#include "core/recorder_notes.h"

#include <iterator>

namespace velomark {

void RecorderNotes::post(std::string message) {
  std::lock_guard lk(mu_);
  notes_.push_back(std::move(message));
  while (notes_.size() > kRecorderNotesKept) notes_.pop_front();
}

std::vector<std::string> RecorderNotes::take() {
  std::lock_guard lk(mu_);
  std::vector<std::string> out(std::make_move_iterator(notes_.begin()), std::make_move_iterator(notes_.end()));
  // Moving leaves emptied strings in the deque, so it still needs clearing.
  notes_.clear();
  return out;
}

}  // namespace velomark
