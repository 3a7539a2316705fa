// A picture buffer whose last byte is the last of a page and whose next page cannot be
// read, as happens to a pool buffer that its allocator maps on its own: a read past the
// picture's end faults at once. And a sample over memory it does not own, to hand such a
// buffer to a filter's Transform.
#pragma once

#include "platform/ds/core/ds.h"

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace guarded {

class Picture {
public:
    explicit Picture(size_t bytes) : bytes_(bytes) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        room_ = (bytes + page - 1) / page * page;
        void* m =
            mmap(nullptr, room_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return;
        map_ = static_cast<uint8_t*>(m);
        if (mprotect(map_ + room_, page, PROT_NONE) != 0) {
            munmap(map_, room_ + page);
            map_ = nullptr;
        }
    }
    explicit Picture(const std::vector<uint8_t>& content) : Picture(content.size()) {
        if (map_)
            std::memcpy(data(), content.data(), content.size());
    }
    ~Picture() {
        if (map_)
            munmap(map_, room_ + size_t(sysconf(_SC_PAGESIZE)));
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool ok() const { return map_ != nullptr; }
    uint8_t* data() const { return map_ + room_ - bytes_; }
    size_t size() const { return bytes_; }

private:
    uint8_t* map_ = nullptr;
    size_t room_ = 0;
    size_t bytes_ = 0;
};

class Sample : public ds::TBCSampleProperties {
public:
    Sample(uint8_t* data, size_t size) : TBCSampleProperties(int32_t(size)), data_(data) {}
    ds::HRESULT GetPointer(uint8_t** p) override {
        *p = data_;
        return ds::S_OK;
    }
    ds::HRESULT GetMediaType(const ds::AM_MEDIA_TYPE** type) override {
        *type = nullptr;
        return ds::S_FALSE;
    }
    ds::HRESULT SetMediaType(const ds::AM_MEDIA_TYPE*) override { return ds::S_OK; }
    bool IsReadOnly() override { return true; }

private:
    uint8_t* data_;
};

} // namespace guarded
