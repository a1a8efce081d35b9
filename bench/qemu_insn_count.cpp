// A qemu-user plugin that counts the guest instructions a program executes,
// in total and per function:
//
//   qemu-arm -plugin build/release/bench/libqemu_insn_count.so,out=FILE PROGRAM ARGS...
//
// FILE gets "total N" and then one line "COUNT FUNCTION" per function, most
// first. With blocks=FILE2 as well, FILE2 gets one line "ADDRESS INSNS
// EXECUTIONS" per translated block (hexadecimal address), for finding the
// hot loops of a function in its disassembly. Functions are those of the program's own symbol table
// as qemu loaded it (link the program statically, so that the C library's routines are named too);
// instructions outside every symbol count under "?".
//
// Counting is inline: each translated block adds one to its own counter when
// it runs, and the exit handler multiplies by the instructions of each
// function in the block. A block that spans a function boundary is split by
// the symbol of each instruction.
//
// Debian's qemu loads plugins but ships no plugin header, so the few calls
// used here are declared from qemu's documented plugin API (version 1, as in
// qemu 7.2).
#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

extern "C" {

using qemu_plugin_id_t = uint64_t;
struct qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
using qemu_plugin_vcpu_tb_trans_cb_t = void (*)(qemu_plugin_id_t, qemu_plugin_tb*);
using qemu_plugin_udata_cb_t = void (*)(qemu_plugin_id_t, void*);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(qemu_plugin_tb* tb, qemu_plugin_op op, void* ptr,
                                              uint64_t imm);
size_t qemu_plugin_tb_n_insns(const qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const qemu_plugin_tb* tb);
qemu_plugin_insn* qemu_plugin_tb_get_insn(const qemu_plugin_tb* tb, size_t idx);
const char* qemu_plugin_insn_symbol(const qemu_plugin_insn* insn);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_outs(const char* string);

__attribute__((visibility("default"))) extern const int qemu_plugin_version;
__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const qemu_info_t* info, int argc,
                                                               char** argv);
}

const int qemu_plugin_version = 1;

namespace {

// One translated block: how often it ran, and its instructions as runs of
// the same function.
struct Block {
    uint64_t executions = 0;
    uint64_t address = 0;
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // (function, instructions)
};

struct State {
    std::mutex lock;
    std::deque<Block> blocks;  // a deque keeps the counters where they are
    std::vector<std::string> names;
    std::unordered_map<const char*, uint32_t> ids;  // qemu's symbol strings are static
    std::string out, blocks_out;
};

State& state() {
    static State* s = new State;  // outlives every callback, also at exit
    return *s;
}

uint32_t function_id(State& s, const char* symbol) {
    const auto [it, added] = s.ids.try_emplace(symbol, static_cast<uint32_t>(s.names.size()));
    if (added) {
        std::string name = symbol ? symbol : "?";
        int status = 0;
        if (char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status)) {
            name = d;
            std::free(d);
        }
        s.names.push_back(std::move(name));
    }
    return it->second;
}

void on_translate(qemu_plugin_id_t, qemu_plugin_tb* tb) {
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.lock);
    Block& b = s.blocks.emplace_back();
    b.address = qemu_plugin_tb_vaddr(tb);
    const size_t n = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t f = function_id(s, qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, i)));
        if (!b.runs.empty() && b.runs.back().first == f) {
            ++b.runs.back().second;
        } else {
            b.runs.emplace_back(f, 1);
        }
    }
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &b.executions, 1);
}

void on_exit(qemu_plugin_id_t, void*) {
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.lock);
    std::vector<uint64_t> count(s.names.size(), 0);
    uint64_t total = 0;
    for (const Block& b : s.blocks) {
        for (const auto& [f, insns] : b.runs) {
            count[f] += b.executions * insns;
            total += b.executions * insns;
        }
    }
    std::vector<uint32_t> order(count.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return count[a] != count[b] ? count[a] > count[b] : s.names[a] < s.names[b];
    });
    FILE* f = std::fopen(s.out.c_str(), "w");
    if (!f) {
        qemu_plugin_outs(("qemu_insn_count: cannot write " + s.out + "\n").c_str());
        return;
    }
    std::fprintf(f, "total %llu\n", static_cast<unsigned long long>(total));
    for (uint32_t i : order) {
        if (count[i] == 0) continue;
        std::fprintf(f, "%llu %s\n", static_cast<unsigned long long>(count[i]), s.names[i].c_str());
    }
    std::fclose(f);
    if (s.blocks_out.empty()) return;
    FILE* bf = std::fopen(s.blocks_out.c_str(), "w");
    if (!bf) {
        qemu_plugin_outs(("qemu_insn_count: cannot write " + s.blocks_out + "\n").c_str());
        return;
    }
    for (const Block& b : s.blocks) {
        if (b.executions == 0) continue;
        uint64_t insns = 0;
        for (const auto& run : b.runs) insns += run.second;
        std::fprintf(bf, "%llx %llu %llu\n", static_cast<unsigned long long>(b.address),
                     static_cast<unsigned long long>(insns),
                     static_cast<unsigned long long>(b.executions));
    }
    std::fclose(bf);
}

}  // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t*, int argc, char** argv) {
    State& s = state();
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "out=", 4) == 0) s.out = argv[i] + 4;
        if (std::strncmp(argv[i], "blocks=", 7) == 0) s.blocks_out = argv[i] + 7;
    }
    if (s.out.empty()) {
        qemu_plugin_outs("qemu_insn_count: give the output file as out=FILE\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_exit, nullptr);
    return 0;
}
