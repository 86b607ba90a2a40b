// Loading the module file: its descriptor, its servers, its one export.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/module_file.h"
#include "tests/support/harness.h"

namespace {

#ifndef _WIN32 // the PE export table is checked by win32_module_test
// The defined global and weak symbols of an ELF file's dynamic symbol table.
std::vector<std::string> exportedSymbols(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    // 64 bytes is the size of a 64-bit ELF header. The magic is split into two literals because
    // the E would otherwise be read as one more hex digit of the escape.
    if (f.size() < 64 || std::memcmp(f.data(),
                                     "\x7f"
                                     "ELF",
                                     4) != 0) {
        ADD_FAILURE() << path << " is not an ELF file";
        return out;
    }
    // Byte 4 is the file class: 2 means 64-bit, which moves the field offsets used below.
    const bool is64 = f[4] == 2;
    // Reads n bytes from the top one down, so the bytes 34 12 give 0x1234. Past the end of the
    // file it gives 0, so a section entry beyond it has type 0 and is skipped.
    auto rd = [&](std::size_t off, int n) -> std::uint64_t {
        std::uint64_t v = 0;
        if (off + std::size_t(n) > f.size()) return 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | f[off + std::size_t(i)]; // little-endian
        return v;
    };
    const std::uint64_t shoff = is64 ? rd(0x28, 8) : rd(0x20, 4);
    const std::uint64_t shentsize = rd(is64 ? 0x3A : 0x2E, 2);
    const std::uint64_t shnum = rd(is64 ? 0x3C : 0x30, 2);
    auto sh = [&](std::uint64_t i, int field) -> std::uint64_t { // 0 type, 1 offset, 2 size, 3 link, 4 entsize
        const std::size_t b = std::size_t(shoff + i * shentsize);
        switch (field) {
        case 0: return rd(b + 4, 4);
        case 1: return is64 ? rd(b + 0x18, 8) : rd(b + 0x10, 4);
        case 2: return is64 ? rd(b + 0x20, 8) : rd(b + 0x14, 4);
        case 3: return rd(b + (is64 ? 0x28 : 0x18), 4);
        default: return is64 ? rd(b + 0x38, 8) : rd(b + 0x24, 4);
        }
    };
    for (std::uint64_t i = 0; i < shnum; ++i) {
        if (sh(i, 0) != 11) continue; // SHT_DYNSYM
        // The link field of a dynamic symbol table is the index of the section that holds its
        // names.
        const std::uint64_t strOff = sh(sh(i, 3), 1);
        const std::uint64_t ent = sh(i, 4);
        // Entry 0 is reserved and empty. Testing ent first keeps a zero entry size from being
        // divided by.
        for (std::uint64_t s = 1; ent && s < sh(i, 2) / ent; ++s) {
            const std::size_t b = std::size_t(sh(i, 1) + s * ent);
            const std::uint64_t name = rd(b, 4);
            // The 32-bit entry puts value and size before info, the 64-bit one after it, hence the
            // two offsets.
            const unsigned info = unsigned(rd(b + (is64 ? 4 : 12), 1));
            const std::uint64_t shndx = rd(b + (is64 ? 6 : 14), 2);
            // The high four bits are the binding, 1 for global and 2 for weak: info 0x12 is a
            // global function.
            const unsigned bind = info >> 4;
            if (shndx == 0 || (bind != 1 && bind != 2)) continue; // undefined, or local
            out.emplace_back(reinterpret_cast<const char *>(&f[std::size_t(strOff + name)]));
        }
    }
    return out;
}

TEST(ModuleFile, ExportsExactlyTheDescriptor) {
    // The whole list is compared, so one further exported symbol fails the test just as a missing
    // descriptor does.
    EXPECT_EQ(exportedSymbols(ONDARA_MODULE_PATH), std::vector<std::string>{"_mod_descrip"});
}
#endif

TEST(ModuleFile, DescriptorAndServers) {
    const auto &m = harness::module();
    ASSERT_TRUE(m.loaded()) << m.error();
    EXPECT_EQ(m.descriptor()->sync, 0x04121994u);
    EXPECT_EQ(m.descriptor()->version, 2u);
    EXPECT_EQ(m.descriptor()->machine, 0x300u);
    EXPECT_EQ(m.startup(), 4);
    ASSERT_NE(m.descriptor()->shutdown, nullptr);
    m.descriptor()->shutdown();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"DisplacementHandler", "WK_Ondara"},
        {"DisplacementInterface", "WK_Ondara"},
        {"DisplacementHandler", "WK_Brisel"},
        {"DisplacementInterface", "WK_Brisel"},
    };
    // Stops before the loop can index past a shorter list. Order counts as well, since entries are
    // compared place by place.
    ASSERT_EQ(m.servers().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(m.servers()[i].className, expected[i].first) << i;
        EXPECT_EQ(m.servers()[i].name, expected[i].second) << i;
        EXPECT_NE(m.servers()[i].activate, nullptr) << i;
    }
    EXPECT_EQ(m.find("DisplacementHandler", "WK_Nothing"), nullptr);
}

// The host starts a module once it has loaded it, and shuts it down once
// before it lets go of it, by unloading or by its end; a file it refuses is
// neither. The test holds the module loaded itself, to read its counts.
TEST(ModuleFile, StartsTheModuleOnceLoadedAndShutsItDownBeforeLettingGo) {
    const char *path = ONDARA_LIFECYCLE_MODULE_PATH;
#ifdef _WIN32
    HMODULE lib = LoadLibraryA(path);
    ASSERT_NE(lib, nullptr);
    auto counts = reinterpret_cast<int *(*)()>(reinterpret_cast<void (*)()>(GetProcAddress(lib, "lifecycleCalls")));
#else
    void *lib = dlopen(path, RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto counts = reinterpret_cast<int *(*)()>(dlsym(lib, "lifecycleCalls"));
#endif
    ASSERT_NE(counts, nullptr);
    // calls[0] counts startups and calls[1] shutdowns. The test's own handle keeps the library
    // mapped when ModuleFile unloads it, so the counts carry on from one load to the next.
    const int *calls = counts();
    {
        host::ModuleFile m;
        ASSERT_TRUE(m.load(path)) << m.error();
        EXPECT_EQ(calls[0], 1);
        EXPECT_EQ(calls[1], 0);
        m.unload();
        // A second unload has nothing to let go of and must not shut the module down again.
        m.unload();
        EXPECT_EQ(calls[1], 1);
        ASSERT_TRUE(m.load(path)) << m.error();
        // The refused file starts nothing, but the module held until then is shut down, which
        // makes two startups and two shutdowns.
        EXPECT_FALSE(m.load(std::string(ONDARA_SOURCE_DIR) + "/CMakeLists.txt")); // lets go of the last first
        EXPECT_EQ(calls[0], 2);
        EXPECT_EQ(calls[1], 2);
        ASSERT_TRUE(m.load(path)) << m.error();
    }
    // The third load was ended by m's destructor alone, at the close of the block.
    EXPECT_EQ(calls[0], 3);
    EXPECT_EQ(calls[1], 3);
#ifdef _WIN32
    FreeLibrary(lib);
#else
    dlclose(lib);
#endif
}

TEST(ModuleFile, FilesThatAreNoModuleAreRefused) {
    host::ModuleFile m;
    EXPECT_FALSE(m.load("/nonexistent/Ondara.p"));
    EXPECT_FALSE(m.error().empty());
    EXPECT_FALSE(m.loaded());

    // A real library without a descriptor.
#ifdef _WIN32
    EXPECT_FALSE(m.load("kernel32.dll"));
#else
    // dladdr gives the path of the file that holds std::cos, so no library path has to be written
    // down here. The cast picks the double overload, as the name alone is ambiguous.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(static_cast<double (*)(double)>(&std::cos)), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_FALSE(m.load(info.dli_fname));
#endif
    // The message must name the missing symbol, which shows that the library was refused for lack
    // of a descriptor and not because it failed to open.
    EXPECT_NE(m.error().find("_mod_descrip"), std::string::npos) << m.error();

    // A file that is not a library at all.
    EXPECT_FALSE(m.load(std::string(ONDARA_SOURCE_DIR) + "/CMakeLists.txt"));
    // After a refusal no servers may remain listed.
    EXPECT_TRUE(m.servers().empty());
}

} // namespace
