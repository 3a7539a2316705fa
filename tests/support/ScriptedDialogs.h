// Scripted answers for message boxes: while an instance lives, every MessageDlg is
// recorded and answered from the queue instead of being shown. A box that finds the
// queue empty fails the test and is answered with mrCancel.
#pragma once

#include "platform/vcl/Dialogs.h"

#include <deque>
#include <initializer_list>
#include <vector>

namespace test {

class ScriptedDialogs {
public:
    explicit ScriptedDialogs(std::initializer_list<int> answers = {});
    ~ScriptedDialogs();
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // Queues the answer to the next box (vcl::mrYes, vcl::mrNo, ...).
    void answer(int modalResult);
    // The boxes asked so far, in order.
    const std::vector<vcl::MessageDlgRequest>& asked() const { return asked_; }
    // Answers queued but not used.
    size_t pending() const { return answers_.size(); }

private:
    int respond(const vcl::MessageDlgRequest& request);

    std::deque<int> answers_;
    std::vector<vcl::MessageDlgRequest> asked_;
    vcl::MessageDlgHandler previous_;
};

} // namespace test
