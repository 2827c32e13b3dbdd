// Saved texts read ahead of their reload: what a reload takes is the text of the bytes the file
// still holds, with its tree and code when those steps were taken, and nothing once the file
// has moved on.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "tolcore/source_index/read_ahead.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace py = pybind11;
namespace fs = std::filesystem;
using tolcore::source_index::ReadAheads;

namespace {

class ReadAhead : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "read_ahead.XXXXXX").string();
        folder_ = ::mkdtemp(tmpl.data());
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string write(const std::string& name, const std::string& text) {
        fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Every step of `path`'s reading, as the watcher takes them while it has time.
    static int steps(ReadAheads& reads, const std::string& path) {
        int taken = 1;
        while (reads.advance(path)) ++taken;
        return taken;
    }

    fs::path folder_;
};

// What `code` binds to `name` when it runs.
py::object run(py::handle code, const char* name) {
    py::dict ns;
    py::module_::import("builtins").attr("exec")(code, ns);
    return ns[name];
}

}  // namespace

TEST_F(ReadAhead, GivesTheTextItsTreeAndItsCodeWhileTheFileIsAsRead) {
    std::string path = write("m.py", "# -*- coding: latin-1 -*-\nx = '\xe9'\r\n");
    ReadAheads reads;
    reads.start(path, /*with_code=*/true);
    EXPECT_EQ(steps(reads, path), 3);
    EXPECT_FALSE(reads.advance(path));  // nothing left
    auto text = reads.take(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->read.text.cast<std::string>(), "# -*- coding: latin-1 -*-\nx = '\xc3\xa9'\n");
    EXPECT_EQ(py::len(text->read.tree.attr("body")), 1u);
    EXPECT_EQ(text->code.attr("co_filename").cast<std::string>(), path);
    EXPECT_EQ(run(text->code, "x").cast<std::string>(), "\xc3\xa9");
    EXPECT_FALSE(reads.take(path));  // taken once
}

TEST_F(ReadAhead, ServesOnlyTheBytesTheFileHoldsWhenTaken) {
    struct Case {
        const char* what;
        void (*after)(ReadAheads&, const std::string&);
        bool served;
    };
    const Case cases[] = {
        {"written again",
         [](ReadAheads&, const std::string& p) {
             std::ofstream(p, std::ios::binary) << "x = 22\n";
         },
         false},
        {"written again at the same size",
         [](ReadAheads&, const std::string& p) { std::ofstream(p, std::ios::binary) << "x = 3\n"; },
         false},
        {"removed", [](ReadAheads&, const std::string& p) { fs::remove(p); }, false},
        {"cleared", [](ReadAheads& r, const std::string&) { r.clear(); }, false},
        {"replaced by the same bytes",
         [](ReadAheads&, const std::string& p) {
             std::string other = p + ".new";
             std::ofstream(other, std::ios::binary) << "x = 2\n";
             fs::rename(other, p);
         },
         true},
    };
    for (const Case& c : cases) {
        std::string path = write("m.py", "x = 2\n");
        ReadAheads reads;
        reads.start(path, true);
        steps(reads, path);
        c.after(reads, path);
        auto text = reads.take(path);
        EXPECT_EQ(bool(text), c.served) << c.what;
        if (text) {
            EXPECT_EQ(text->read.size, 6) << c.what;
        }
    }
}

TEST_F(ReadAhead, ReadsAFileInDoubtAgainAndKeepsTheWorkOnTheSameBytes) {
    std::string path = write("m.py", "x = 2\n");
    ReadAheads reads;
    reads.start(path, true);
    steps(reads, path);
    // An event without a change (an editor's last one): read again, nothing more to do.
    ASSERT_TRUE(reads.doubt(path));
    EXPECT_EQ(steps(reads, path), 1);
    // Written again: read, parsed and compiled anew.
    write("m.py", "x = 30\n");
    ASSERT_TRUE(reads.doubt(path));
    EXPECT_EQ(steps(reads, path), 3);
    auto text = reads.take(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(run(text->code, "x").cast<int>(), 30);
    // Nothing is kept once taken (or once a step failed): the watcher begins anew.
    EXPECT_FALSE(reads.doubt(path));
}

TEST_F(ReadAhead, LeavesToTheReloadWhatFailsAhead) {
    ReadAheads reads;
    // Not parsed: nothing is left to take, the reload parses and reports it.
    std::string broken = write("broken.py", "def f(:\n");
    reads.start(broken, true);
    EXPECT_EQ(steps(reads, broken), 2);
    EXPECT_FALSE(reads.take(broken));
    // Parsed, not compiled (the compiler's own error): the text and its tree serve.
    std::string outside = write("outside.py", "return 1\n");
    reads.start(outside, true);
    EXPECT_EQ(steps(reads, outside), 3);
    auto text = reads.take(outside);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->read.tree);
    EXPECT_FALSE(text->code);
    // An empty file (an editor between truncating and writing) and a missing one are not read.
    for (std::string path : {write("empty.py", ""), (folder_ / "gone.py").string()}) {
        reads.start(path, true);
        EXPECT_EQ(steps(reads, path), 1) << path;
        EXPECT_FALSE(reads.take(path)) << path;
    }
    // A main module's text is parsed and not compiled.
    std::string main = write("main.py", "x = 1\n");
    reads.start(main, /*with_code=*/false);
    EXPECT_EQ(steps(reads, main), 2);
    auto main_text = reads.take(main);
    ASSERT_TRUE(main_text);
    EXPECT_TRUE(main_text->read.tree);
    EXPECT_FALSE(main_text->code);
}
