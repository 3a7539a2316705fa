// A recorded AV/C exchange for the FireWire tests: plays back a unit's answers and checks that
// each request is the one recorded.
#pragma once

#include "platform/ds/devices/firewire/Avc.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

namespace ds::firewire {

class RecordedExchange : public AvcChannel {
public:
    struct Step {
        std::vector<uint32_t> request;
        std::optional<std::vector<uint32_t>> response; // none: the unit did not answer
    };
    explicit RecordedExchange(std::deque<Step> steps, std::vector<std::vector<uint32_t>>* sent)
        : steps_(std::move(steps)), sent_(sent) {}
    bool transact(const std::vector<uint32_t>& request, std::vector<uint32_t>& response) override {
        sent_->push_back(request);
        if (steps_.empty())
            return false;
        Step s = steps_.front();
        steps_.pop_front();
        EXPECT_EQ(request, s.request);
        if (!s.response)
            return false;
        response = *s.response;
        return true;
    }

private:
    std::deque<Step> steps_;
    std::vector<std::vector<uint32_t>>* sent_;
};

} // namespace ds::firewire
