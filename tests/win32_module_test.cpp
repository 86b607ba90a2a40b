// The 32-bit product as the host meets it: loaded with LoadLibrary, its one
// export found with GetProcAddress, its PE headers and its tables read as raw
// 32-bit words. Windows builds only (run under Wine here).
#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abi/host_api.h"

namespace {

// Loads the built module into the test process and checks it from the outside, as a host would see
// it. The module handle doubles as the base address of the mapped image, and the helpers add
// relative virtual addresses to it to reach headers, export and import tables. The tests move from
// the file format to the descriptor's words and on to activation, and on i386 they drive both
// handlers through whole lives on a skewed stack. Pointers are compared as 32-bit words, which
// loses nothing only in a 32-bit process.
class Win32Module : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests use lib_ and base_
    // without checking them.
    void SetUp() override {
        lib_ = LoadLibraryA(ONDARA_MODULE_PATH);
        ASSERT_NE(lib_, nullptr) << "LoadLibrary(" << ONDARA_MODULE_PATH << ") failed, error " << GetLastError();
        base_ = reinterpret_cast<const unsigned char *>(lib_);
    }
    void TearDown() override {
        if (lib_) {
            EXPECT_NE(FreeLibrary(lib_), 0);
        }
    }

    const IMAGE_NT_HEADERS32 *nt() const {
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base_);
        return reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base_ + dos->e_lfanew);
    }
    const IMAGE_DATA_DIRECTORY &directory(int index) const { return nt()->OptionalHeader.DataDirectory[index]; }
    // Works because the loader has mapped the sections to their virtual addresses; in the raw file
    // an RVA would first need translating to a file offset. An RVA of 0 gives the image base, not
    // null, so callers test for an absent table first.
    template <class T> const T *at(std::uint32_t rva) const { return reinterpret_cast<const T *>(base_ + rva); }
    // Each section covers a half-open range: one at 0x1000 with size 0x200 holds 0x1000 to 0x11FF.
    // An address in the headers or in a gap gives null.
    const IMAGE_SECTION_HEADER *sectionOf(std::uint32_t rva) const {
        const IMAGE_SECTION_HEADER *s = IMAGE_FIRST_SECTION(nt());
        for (unsigned i = 0; i < nt()->FileHeader.NumberOfSections; ++i, ++s)
            if (rva >= s->VirtualAddress && rva < s->VirtualAddress + s->Misc.VirtualSize) return s;
        return nullptr;
    }
    const void *descriptorAddress() const {
        return reinterpret_cast<const void *>(GetProcAddress(lib_, "_mod_descrip"));
    }

    HMODULE lib_ = nullptr;
    const unsigned char *base_ = nullptr;
};

// The record as the host reads it: little-endian 32-bit words.
std::vector<std::uint32_t> words(const void *p, std::size_t count) {
    std::vector<std::uint32_t> w(count);
    std::memcpy(w.data(), p, count * 4);
    return w;
}

std::uint32_t address(const void *p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

TEST_F(Win32Module, IsA32BitX86Library) {
    EXPECT_EQ(nt()->Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt()->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(nt()->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    EXPECT_NE(nt()->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
}

TEST_F(Win32Module, ExportsOnlyTheDescriptorAsData) {
    const IMAGE_DATA_DIRECTORY &dir = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    const auto *exports = at<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
    ASSERT_EQ(exports->NumberOfFunctions, 1u);
    ASSERT_EQ(exports->NumberOfNames, 1u);
    EXPECT_STREQ(at<char>(at<DWORD>(exports->AddressOfNames)[0]), "_mod_descrip");
    EXPECT_STREQ(at<char>(exports->Name), "Ondara.p");

    // Goes from the name to its function: the entry in the name ordinal table is an index into
    // AddressOfFunctions, used as it is, without the directory's Base.
    const DWORD rva = at<DWORD>(exports->AddressOfFunctions)[at<WORD>(exports->AddressOfNameOrdinals)[0]];
    EXPECT_EQ(static_cast<const void *>(base_ + rva), descriptorAddress());
    const IMAGE_SECTION_HEADER *section = sectionOf(rva);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->Characteristics & IMAGE_SCN_MEM_EXECUTE, 0u) << "the descriptor lies in code";

    // Exactly that name: neither the undecorated nor a doubly decorated one.
    EXPECT_EQ(GetProcAddress(lib_, "mod_descrip"), nullptr);
    EXPECT_EQ(GetProcAddress(lib_, "__mod_descrip"), nullptr);
}

TEST_F(Win32Module, NeedsNoDllBeyondTheSystemOnes) {
    const IMAGE_DATA_DIRECTORY &dir = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    std::vector<std::string> dlls;
    if (dir.VirtualAddress)
        for (const auto *d = at<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress); d->Name; ++d)
            dlls.push_back(lower(at<char>(d->Name)));
    for (const std::string &dll : dlls)
        EXPECT_TRUE(dll == "kernel32.dll" || dll == "msvcrt.dll") << "imports from " << dll;
    // Nothing loaded lazily either.
    EXPECT_EQ(directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).VirtualAddress, 0u);
}

TEST_F(Win32Module, DescriptorIsSixWordsAndServersThreeWords) {
    const auto *d = static_cast<const ModuleDescriptor *>(descriptorAddress());
    ASSERT_NE(d, nullptr);
    const std::vector<std::uint32_t> w = words(d, 6);
    EXPECT_EQ(w[0], 0x04121994u);
    EXPECT_EQ(w[1], 2u);
    EXPECT_EQ(w[2], 0x300u);
    // Comparing raw words with the struct's members pins the layout as well as the values: startup
    // has to sit at byte 12, shutdown at 16 and servers at 20.
    EXPECT_EQ(w[3], address(reinterpret_cast<const void *>(d->startup)));
    EXPECT_EQ(w[4], address(reinterpret_cast<const void *>(d->shutdown)));
    EXPECT_EQ(w[5], address(d->servers));
    ASSERT_NE(d->startup, nullptr);
    ASSERT_NE(d->shutdown, nullptr);
    EXPECT_EQ(d->startup(), 4);
    d->shutdown();

    // The startup and shutdown functions and the activations lie in the
    // module's own code.
    auto inCode = [&](const void *f) {
        // Unsigned subtraction: an address below the module wraps round to a large number, which
        // lies in no section, so the answer is false.
        const std::uint32_t rva = address(f) - address(base_);
        const IMAGE_SECTION_HEADER *s = sectionOf(rva);
        return s && (s->Characteristics & IMAGE_SCN_MEM_EXECUTE);
    };
    EXPECT_TRUE(inCode(reinterpret_cast<const void *>(d->startup)));
    EXPECT_TRUE(inCode(reinterpret_cast<const void *>(d->shutdown)));

    const char *expected[][2] = {{"DisplacementHandler", "WK_Ondara"},
                                 {"DisplacementInterface", "WK_Ondara"},
                                 {"DisplacementHandler", "WK_Brisel"},
                                 {"DisplacementInterface", "WK_Brisel"}};
    // Five records of three words: four servers and the closing one. Server 2 starts at word 6,
    // and words 12 to 14 have to be zero to end the list.
    const std::vector<std::uint32_t> records = words(d->servers, 5 * 3);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(reinterpret_cast<const char *>(std::uintptr_t(records[3 * i])), expected[i][0]);
        EXPECT_STREQ(reinterpret_cast<const char *>(std::uintptr_t(records[3 * i + 1])), expected[i][1]);
        EXPECT_TRUE(inCode(reinterpret_cast<const void *>(std::uintptr_t(records[3 * i + 2]))));
    }
    EXPECT_EQ(records[12], 0u);
    EXPECT_EQ(records[13], 0u);
    EXPECT_EQ(records[14], 0u);
}

namespace {

// Just enough host for a handler activation: the required globals, with a
// scene at 25 frames per second.
HostItemID noItem(int, HostItemID) { return nullptr; }
HostItemID noNext(HostItemID) { return nullptr; }
void quiet(const char *, const char *) {}
const HostItemInfo kItems = {noItem, noNext, {}, nullptr, nullptr};
const HostMessages kMessages = {quiet, quiet};
const HostSceneInfo kScene = {"scene", "scene.lws", 25.0};

void *lookup(const char *name, int) {
    const std::string n = name ? name : "";
    if (n == "LW Item Info 2") return const_cast<HostItemInfo *>(&kItems);
    if (n == "Info Messages") return const_cast<HostMessages *>(&kMessages);
    if (n == "LW Scene Info") return const_cast<HostSceneInfo *>(&kScene);
    return nullptr;
}

} // namespace

TEST_F(Win32Module, HandlerActivationWritesTenFourByteSlotsAndNoMore) {
    const auto *d = static_cast<const ModuleDescriptor *>(descriptorAddress());
    ASSERT_NE(d, nullptr);
    for (int server : {0, 2}) { // the two handlers
        SCOPED_TRACE(d->servers[server].name);
        const ActivateFunc activate = d->servers[server].activate;
        ASSERT_NE(activate, nullptr);
        // The host's table, then poison that no activation may touch.
        std::uint32_t table[HANDLER_SLOT_COUNT + 4];
        // A slot that still holds the poison was not filled in; one of the four words behind the
        // table that no longer holds it was overwritten.
        std::fill(std::begin(table), std::end(table), 0xDEADBEEFu);
        ASSERT_EQ(activate(3, lookup, table, nullptr), ACTIVATE_OK);
        for (int slot = 0; slot < HANDLER_SLOT_COUNT; ++slot) {
            EXPECT_NE(table[slot], 0xDEADBEEFu) << "slot " << slot;
            EXPECT_NE(table[slot], 0u) << "slot " << slot;
        }
        for (int slot = HANDLER_SLOT_COUNT; slot < HANDLER_SLOT_COUNT + 4; ++slot)
            EXPECT_EQ(table[slot], 0xDEADBEEFu) << "slot " << slot;
        // Slot 8 is the description line, reached as a 32-bit function address.
        const auto describe = reinterpret_cast<HandlerDescribeFunc>(std::uintptr_t(table[8]));
        EXPECT_STREQ(describe(nullptr), server == 0 ? "Fluid Displacement Map" : "Splash Displacement Map");
    }
}

#if defined(__i386__)
// ---- A host built with another compiler -------------------------------------
// 32-bit Windows promises callbacks only a 4-byte aligned stack; GCC code that
// keeps SSE values on the stack must realign it itself (-mstackrealign is on
// by default for mingw with SSE). callSkewed calls fn with `count` argument
// words and the stack pointer `skew` bytes past a 16-byte boundary.
extern "C" std::uint32_t callSkewed(const void *fn, int skew, const std::uint32_t *words, int count);
// Frame: fn at 8, skew at 12, words at 16 and count at 20 from ebp. Room for the arguments and 64
// spare bytes is taken, rounded down to 16, then skew is added: with esp 0x1000, two words and
// skew 4 that is 0xFB8, 0xFB0, 0xFB4. The spare bytes keep the arguments clear of the saved
// registers. The words are copied upwards, the first argument lowest, as cdecl wants. eax passes
// through as the result, and esp is restored from ebp, so nothing depends on the skew afterwards.
asm(R"(
    .text
    .globl _callSkewed
_callSkewed:
    pushl %ebp
    movl  %esp, %ebp
    pushl %esi
    pushl %edi
    movl  20(%ebp), %ecx
    movl  16(%ebp), %esi
    leal  (,%ecx,4), %edx
    movl  %esp, %eax
    subl  %edx, %eax
    subl  $64, %eax
    andl  $-16, %eax
    addl  12(%ebp), %eax
    movl  %eax, %esp
    xorl  %edx, %edx
1:  cmpl  %ecx, %edx
    jge   2f
    movl  (%esi,%edx,4), %eax
    movl  %eax, (%esp,%edx,4)
    incl  %edx
    jmp   1b
2:  call  *8(%ebp)
    leal  -8(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebp
    ret
)");

namespace {

// Argument words as a cdecl caller pushes them.
struct Args {
    std::vector<std::uint32_t> w;
    Args &p(const void *v) {
        w.push_back(address(v));
        return *this;
    }
    Args &i(int v) {
        w.push_back(static_cast<std::uint32_t>(v));
        return *this;
    }
    // A double takes two words, low one first, with no padding for alignment: 1.0 adds 0x00000000
    // and 0x3FF00000.
    Args &d(double v) {
        std::uint32_t two[2];
        std::memcpy(two, &v, 8);
        w.insert(w.end(), two, two + 2);
        return *this;
    }
};

// Only eax comes back, which is enough for the integers and pointers taken from it here; a
// floating-point result would be lost. Nothing checks the argument list against fn, so it has to
// match word for word.
template <class F> std::uint32_t call(F fn, int skew, const Args &a) {
    return callSkewed(reinterpret_cast<const void *>(fn), skew, a.w.data(), int(a.w.size()));
}

// One effector just above the default 4 x 4 grid, so that the surface moves.
int effectorToken;
HostItemID oneItem(int, HostItemID) { return &effectorToken; }
const char *effectorName(HostItemID) { return "FluidNull1"; }
// Ignores the time, so the effector stands still. Any code but scaling gets the position, and out
// always receives three doubles.
void effectorParam(HostItemID, int code, double, double out[3]) {
    const double position[3] = {1.5, 0.2, 1.5}, scale[3] = {1.0, 1.0, 1.0};
    std::memcpy(out, code == ITEM_PARAM_SCALING ? scale : position, sizeof position);
}
const HostItemInfo kOneEffector = {oneItem, noNext, {}, effectorName, effectorParam};

void *effectorLookup(const char *name, int mode) {
    if (name && std::string(name) == "LW Item Info 2") return const_cast<HostItemInfo *>(&kOneEffector);
    return lookup(name, mode);
}

// Global because the writer is given a null context, so keepLine has nowhere else to put its
// lines; drive empties it before each save.
std::vector<std::string> savedLines;
void keepLine(void *, const char *buf, int) { savedLines.emplace_back(buf); }

// Drives both handlers through their tables with the stack at `skew`; returns
// every displaced coordinate, then the saved lines.
std::vector<std::string> drive(const ModuleDescriptor *d, int skew) {
    std::vector<std::string> out;
    for (int server : {0, 2}) {
        DisplacementHandler table{};
        EXPECT_EQ(call(d->servers[server].activate, skew,
                       Args().i(3).p(reinterpret_cast<const void *>(&effectorLookup)).p(&table).p(nullptr)),
                  0u);
        const char *error = nullptr;
        const auto inst = std::uintptr_t(call(table.create, skew, Args().p(&error).p(nullptr)));
        EXPECT_NE(inst, 0u);
        EXPECT_EQ(error, nullptr);
        void *instance = reinterpret_cast<void *>(inst);
        for (int f = 0; f <= 6; ++f) {
            // Frames go up in order from 0 to 6, and each is announced before its points are
            // evaluated; the time is in seconds at the scene's 25 frames per second.
            call(table.newTime, skew, Args().p(instance).p(nullptr).i(f).d(f / 25.0));
            for (int k = 0; k < 16; ++k) {
                DisplacedPoint pt{{k % 4 * 1.0, 0.0, k / 4 * 1.0}, {k % 4 * 1.0, 0.0, k / 4 * 1.0}};
                if (server == 2) pt.source[0] = pt.dest[0] = k / 1000.0;
                call(table.evaluate, skew, Args().p(instance).p(&pt));
                char buf[96];
                // %a writes a double exactly in hexadecimal, so comparing the strings later finds
                // a difference even in the last bit.
                std::snprintf(buf, sizeof buf, "%a %a %a", pt.dest[0], pt.dest[1], pt.dest[2]);
                out.emplace_back(buf);
            }
        }
        savedLines.clear();
        const LineWriter writer{0, nullptr, keepLine};
        call(table.save, skew, Args().p(instance).p(&writer));
        out.insert(out.end(), savedLines.begin(), savedLines.end());
        call(table.destroy, skew, Args().p(instance));
    }
    return out;
}

} // namespace

TEST_F(Win32Module, CallbacksWorkOnAStackAlignedToFourBytesOnly) {
    const auto *d = static_cast<const ModuleDescriptor *>(descriptorAddress());
    ASSERT_NE(d, nullptr);
    const std::vector<std::string> aligned = drive(d, 0);
    ASSERT_FALSE(aligned.empty());
    bool moved = false;
    // The first 7 x 16 = 112 strings are the points of server 0, seven frames of sixteen. A zero
    // between two blanks can only be the middle value, Y. Without a point that moved, the
    // comparison below could agree on output where nothing was computed.
    for (std::size_t k = 0; k < 7 * 16; ++k) moved = moved || aligned[k].find(" 0x0p+0 ") == std::string::npos;
    EXPECT_TRUE(moved) << "the effector should raise waves";
    // These are the remaining 4-byte steps within 16; equal text means the same coordinates, bit
    // for bit, and the same saved lines.
    for (int skew : {4, 8, 12}) EXPECT_EQ(drive(d, skew), aligned) << "stack " << skew << " bytes off";
}
#endif // __i386__

#endif // _WIN32
