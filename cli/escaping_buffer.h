// What the program writes to a terminal or a log, passed on with its control characters
// written out (\x1b), so that no name in a file can retitle, clear or rewrite the screen
// of whoever reads its messages. Files and pipes get the data as the formats have it.
#pragma once

#include <streambuf>
#include <string>

#include "convert/text_rules.h"

namespace plcmodbus::cli {

class EscapingBuffer : public std::streambuf {
public:
    explicit EscapingBuffer(std::streambuf* target) : target_(target) {}
    ~EscapingBuffer() override;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    bool flushPending();

    std::streambuf* target_;
    text::ControlEscaper escaper_;
    std::string pending_;
};

}  // namespace plcmodbus::cli
