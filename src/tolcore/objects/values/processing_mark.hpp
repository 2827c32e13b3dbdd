// Marks a container as being processed for the time of one scope: the dictionary and sequence
// kinds file their children without a search while they are processed (their entry names are
// unique then), and read that from the mark.
#pragma once

namespace tolcore::objects {

class ProcessingMark {
public:
    explicit ProcessingMark(bool& flag) : flag_(flag) { flag_ = true; }
    ~ProcessingMark() { flag_ = false; }
    ProcessingMark(const ProcessingMark&) = delete;
    ProcessingMark& operator=(const ProcessingMark&) = delete;

private:
    bool& flag_;
};

}  // namespace tolcore::objects
