// The scripted answerer sits in the message box hook of the vcl layer.
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

namespace test {

ScriptedDialogs::ScriptedDialogs(std::initializer_list<int> answers) : answers_(answers) {
    // The handler captures this, which is why the class cannot be copied. The handler it replaces
    // is kept for the destructor, so nested instances must end in reverse order.
    previous_ = vcl::SetMessageDlgHandler(
        [this](const vcl::MessageDlgRequest& request) { return respond(request); });
}

ScriptedDialogs::~ScriptedDialogs() {
    vcl::SetMessageDlgHandler(std::move(previous_));
}

void ScriptedDialogs::answer(int modalResult) {
    answers_.push_back(modalResult);
}

int ScriptedDialogs::respond(const vcl::MessageDlgRequest& request) {
    // Recorded before the queue is checked, so an unexpected box also shows up in asked().
    asked_.push_back(request);
    if (answers_.empty()) {
        ADD_FAILURE() << "unexpected message box: " << request.text;
        return vcl::mrCancel;
    }
    const int result = answers_.front();
    answers_.pop_front();
    return result;
}

} // namespace test
