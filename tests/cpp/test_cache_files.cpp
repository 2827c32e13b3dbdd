// The cache's file primitives and its plain-data check, which Python reaches only through the
// cache: the engine's atomic writer, reads that refuse links, status in nanoseconds.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/code_tools/cache_state.hpp"
#include "tolcore/pyutil/files.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>

namespace py = pybind11;
namespace fs = std::filesystem;
using namespace tolcore::code_tools;
namespace pyutil = tolcore::pyutil;

namespace {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "cache_files.XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

int listing_size(const fs::path& dir) {
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

py::str str(const fs::path& p) {
    return py::str(p.string());
}

// The errno of the OSError that `f` raises, or 0.
template <typename F>
int raised_errno(F&& f) {
    try {
        f();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return py::cast<int>(e.value().attr("errno"));
    }
    return 0;
}

}  // namespace

TEST(CacheFiles, WriteReplacesAtomicallyAndLeavesNothingBehind) {
    TempDir dir;
    const fs::path target = dir.path() / "entry.pkl";
    pyutil::write_file_atomically(str(target), py::bytes("first"));
    EXPECT_EQ(slurp(target), "first");
    std::string big(100000, 'x');
    pyutil::write_file_atomically(str(target), py::bytes(big));
    EXPECT_EQ(slurp(target), big);
    EXPECT_EQ(listing_size(dir.path()), 1);

    // A link in the target's place is replaced; what it pointed to stays as it was.
    const fs::path elsewhere = dir.path() / "elsewhere";
    spit(elsewhere, "keep");
    fs::remove(target);
    fs::create_symlink(elsewhere, target);
    pyutil::write_file_atomically(str(target), py::bytes("new"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(slurp(elsewhere), "keep");

    // Into a folder that does not exist: the error names the target.
    const fs::path missing = dir.path() / "gone" / "entry.pkl";
    try {
        pyutil::write_file_atomically(str(missing), py::bytes("x"));
        FAIL() << "no error";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(PyExc_FileNotFoundError));
        EXPECT_EQ(py::str(e.value().attr("filename")).cast<std::string>(), missing.string());
    }
    // Onto a folder: the rename fails and the temporary file is removed again.
    fs::create_directory(dir.path() / "sub");
    spit(dir.path() / "sub" / "inner", "x");
    EXPECT_NE(raised_errno(
                  [&] { pyutil::write_file_atomically(str(dir.path() / "sub"), py::bytes("x")); }),
              0);
    EXPECT_EQ(listing_size(dir.path()), 3);  // entry.pkl, elsewhere, sub
}

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(CacheFiles, WriteKeepsTheModeOfTheFileItReplacesAndGivesNewOnesTheirOwn) {
    TempDir dir;
    const mode_t umask = ::umask(022);
    const fs::path fresh = dir.path() / "fresh";
    pyutil::write_file_atomically(str(fresh), py::bytes("a"));
    EXPECT_EQ(mode_of(fresh), 0644u);
    const fs::path own = dir.path() / "own";
    pyutil::write_file_atomically(str(own), py::bytes("a"), 0600);
    EXPECT_EQ(mode_of(own), 0600u);
    ::chmod(fresh.c_str(), 0640);
    pyutil::write_file_atomically(str(fresh), py::bytes("b"), 0600);
    EXPECT_EQ(mode_of(fresh), 0640u);
    EXPECT_EQ(slurp(fresh), "b");
    ::umask(umask);
}

// A write that the file system refuses half-way (here: the file-size limit, which makes
// write(2) fail with EFBIG once reached) leaves the old file and no temporary one.
TEST(CacheFiles, AFailedWriteKeepsTheOldFileAndRemovesItsTemporary) {
    TempDir dir;
    const fs::path target = dir.path() / "env.txt";
    spit(target, "keep me");
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int err = raised_errno(
        [&] { pyutil::write_file_atomically(str(target), py::bytes(std::string(1000, 'x'))); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(slurp(target), "keep me");
    EXPECT_EQ(listing_size(dir.path()), 1);
}

TEST(CacheFiles, Reads) {
    TempDir dir;
    const fs::path file = dir.path() / "f";
    std::string content(40000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
    spit(file, content);
    EXPECT_EQ(py::bytes(cache_files::read_bytes(str(file), true)).cast<std::string>(), content);

    const fs::path link = dir.path() / "link";
    fs::create_symlink(file, link);
    EXPECT_EQ(py::bytes(cache_files::read_bytes(str(link), false)).cast<std::string>(), content);
    EXPECT_EQ(raised_errno([&] { cache_files::read_bytes(str(link), true); }), ELOOP);

    const fs::path missing = dir.path() / "missing";
    EXPECT_FALSE(cache_files::read_bytes(str(missing), true, true));
    EXPECT_EQ(raised_errno([&] { cache_files::read_bytes(str(missing), true); }), ENOENT);
    EXPECT_EQ(raised_errno([&] { cache_files::read_bytes(str(dir.path()), true, true); }), EISDIR);

    // A file whose size the status does not tell is read to its end.
    std::string status =
        py::bytes(cache_files::read_bytes(py::str("/proc/self/status"), false)).cast<std::string>();
    EXPECT_NE(status.find("Name:"), std::string::npos);
    // Path objects and bytes are paths as well.
    py::object path = py::module_::import("pathlib").attr("Path")(str(file));
    EXPECT_EQ(py::len(cache_files::read_bytes(path, true)), content.size());
    EXPECT_EQ(py::len(cache_files::read_bytes(py::bytes(file.string()), true)), content.size());
}

TEST(CacheFiles, StatusAndKinds) {
    TempDir dir;
    const fs::path file = dir.path() / "f";
    spit(file, "12345");
    py::object os = py::module_::import("os");
    os.attr("utime")(str(file), py::arg("ns") = py::make_tuple(1, 1700000000123456789LL));
    auto st = cache_files::status(str(file));
    py::object expected = os.attr("stat")(str(file));
    EXPECT_EQ(st.size, 5);
    EXPECT_EQ(st.mtime_ns, 1700000000123456789LL);
    EXPECT_EQ(st.mtime, py::cast<double>(expected.attr("st_mtime")));

    fs::create_symlink(file, dir.path() / "link");
    fs::create_directory(dir.path() / "d");
    using K = cache_files::FileKind;
    EXPECT_EQ(cache_files::kind_of(str(file)), K::regular);
    EXPECT_EQ(cache_files::kind_of(str(dir.path() / "link")), K::symlink);
    EXPECT_EQ(cache_files::kind_of(str(dir.path() / "d")), K::directory);
    EXPECT_EQ(cache_files::kind_of(str(dir.path() / "none")), K::missing);
    EXPECT_EQ(cache_files::kind_of(str(file / "below")), K::missing);
    EXPECT_EQ(cache_files::kind_of(py::str("/dev/null")), K::other);
    EXPECT_EQ(raised_errno([&] { cache_files::status(str(dir.path() / "none")); }), ENOENT);
}

TEST(CacheState, PlainDataOnly) {
    py::module_ m = py::reinterpret_steal<py::module_>(PyModule_New("cache_state_test"));
    cache_state::add_plain_unpickler(m);
    py::dict ok;
    ok["a"] = py::make_tuple(1, 2.5, py::none(), true, py::bytes("b"));
    py::list items;
    items.append(py::dict());
    ok["items"] = items;
    EXPECT_NO_THROW(cache_state::check_plain(ok));
    py::object loaded = cache_state::loads_plain(cache_state::dumps_plain(ok));
    EXPECT_TRUE(loaded.equal(ok));

    // Subclasses of plain types pickle through a global: refused as well.
    py::object ordered = py::module_::import("collections").attr("OrderedDict")();
    py::dict bad;
    bad["x"] = ordered;
    try {
        cache_state::check_plain(bad);
        FAIL() << "no error";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(PyExc_TypeError));
        EXPECT_EQ(py::str(e.value()).cast<std::string>(),
                  "cache entries store plain data only, but state['x'] is a "
                  "collections.OrderedDict object");
    }
    // Reading never builds an object from a global.
    py::bytes with_global = py::module_::import("pickle").attr("dumps")(ordered);
    try {
        cache_state::loads_plain(with_global);
        FAIL() << "no error";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(py::module_::import("pickle").attr("UnpicklingError")));
    }
}
