// The commands that talk to a device: read, write and watch, each in a file of its own.
#pragma once

#include "cli/io.h"
#include "cli/live_options.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct ReadOptions {
    LiveOptions live;
    unsigned maxGap = protocol::kDefaultMaxGap;
    bool stats = false;
    bool raw = false;  // the registers' value, without a tag's scale and offset
};

struct WriteOptions {
    LiveOptions live;
    bool single = false;
};

struct WatchOptions {
    ReadOptions read;
    int intervalMs = 1000;
    long long samples = 0;  // 0: until stopped
    std::string record;     // a recording of every change (SQLite), when given
};

// The options of read that watch shares: the live ones, --max-gap and --raw.
void AddReadOptions(CLI::App& command, ReadOptions& options);
// The tags of the items to read, in engineering units unless --raw.
protocol::CheckedTags ReadTagsOf(const ReadOptions& options,
                                 const std::vector<report::ListedItem>& items);

void BindRead(CLI::App& command, ReadOptions& options);
void BindWrite(CLI::App& command, WriteOptions& options);
void BindWatch(CLI::App& command, WatchOptions& options);

int RunRead(const ReadOptions& options, const Io& io);
int RunWrite(const WriteOptions& options, const Io& io);
int RunWatch(const WatchOptions& options, const Io& io);

}  // namespace plcmodbus::cli
