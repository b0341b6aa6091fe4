// Encoding and decoding speed of the PER codec (unaligned) on the SUPL tests' messages, the 13
// ULP PDUs and the 8 RRLP PDUs, beside Erlang's ASN.1 compiler's own uper codec of the same
// modules (Debian package erlang-asn1, through data/per_bench.escript, pinned like this program).
// Every message is decoded from the reference encoder's bytes and encoded back: both codecs must
// give those bytes again. After the benchmarks, the CPU time of a message in each direction
// (the best of rounds: on a shared machine what others run only adds; ours and Erlang's timed in
// alternating passes) gives our time over Erlang's per module, beside the goal of 1.0x.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zjx/asn1/asn1_syntax.h"
#include "zjx/asn1/per_codec.h"
#include "zjx/asn1/value_tree.h"
#include "zjx/base/hex.h"
#include "zjx/testing/find_tool.h"
#include "zjx/testing/scratch_dir.h"

namespace {

using zjx::asn1::AsnSyntax;
using zjx::asn1::AsnType;
using zjx::asn1::PerVariant;
using zjx::asn1::ValueTree;

struct Message {
    std::string type;
    std::vector<uint8_t> bytes;
    const AsnType* asn = nullptr;
};

struct Module {
    std::string name; // as the reference names it: ULP, RRLP
    std::string text;
    std::unique_ptr<AsnSyntax> syntax;
    std::vector<Message> messages;
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The modules and their messages, loaded once; empty (with the reason printed) on a fault.
std::vector<Module>& modules()
{
    static std::vector<Module> all = [] {
        std::vector<Module> m;
        for (const char* name : {"ULP", "RRLP"}) {
            Module mod;
            mod.name = name;
            std::string file = std::string(ZJX_PER_BENCH_MODULES) + "/"
                + (mod.name == "ULP" ? "ulp.asn" : "rrlp.asn");
            mod.text = read_file(file);
            std::string error;
            mod.syntax = AsnSyntax::parse(mod.text, &error);
            if (!mod.syntax) {
                std::fprintf(stderr, "%s does not parse: %s\n", file.c_str(), error.c_str());
                return std::vector<Module>{};
            }
            m.push_back(std::move(mod));
        }
        std::istringstream lines(read_file(ZJX_PER_BENCH_MESSAGES));
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::string module, type, hex;
            fields >> module >> type >> hex;
            for (Module& mod : m) {
                if (mod.name != module)
                    continue;
                Message msg{type, std::vector<uint8_t>(hex.size() / 2), mod.syntax->type(type)};
                if (!msg.asn || !zjx::hex_decode(hex, msg.bytes)) {
                    std::fprintf(stderr, "bad message line: %s\n", line.c_str());
                    return std::vector<Module>{};
                }
                mod.messages.push_back(std::move(msg));
            }
        }
        return m;
    }();
    return all;
}

// One message decoded into tree (which is emptied first); the node or -1.
int decode(const Message& msg, ValueTree& tree)
{
    static const int field = zjx::asn1::field_id("v");
    tree.clear();
    return zjx::asn1::per_decode(*msg.asn, msg.bytes, PerVariant::Unaligned, tree, -1, field);
}

// The decoded trees of a module's messages, for the encoder.
struct Decoded {
    std::vector<ValueTree> trees;
    std::vector<int> nodes;
    bool ok = true;
};

Decoded decode_all(const Module& mod)
{
    Decoded d;
    for (const Message& msg : mod.messages) {
        d.trees.emplace_back();
        d.nodes.push_back(decode(msg, d.trees.back()));
        d.ok = d.ok && d.nodes.back() >= 0;
    }
    return d;
}

const Module* find_module(const std::string& name)
{
    for (const Module& m : modules())
        if (m.name == name)
            return &m;
    return nullptr;
}

void BM_Decode(benchmark::State& state, const char* name)
{
    const Module* mod = find_module(name);
    if (!mod) {
        state.SkipWithError("modules not loaded");
        return;
    }
    ValueTree tree;
    for (auto _ : state)
        for (const Message& msg : mod->messages)
            benchmark::DoNotOptimize(decode(msg, tree));
    state.SetItemsProcessed(
        static_cast<int64_t>(state.iterations() * static_cast<int64_t>(mod->messages.size())));
}

void BM_Encode(benchmark::State& state, const char* name)
{
    const Module* mod = find_module(name);
    if (!mod) {
        state.SkipWithError("modules not loaded");
        return;
    }
    Decoded d = decode_all(*mod);
    if (!d.ok) {
        state.SkipWithError("a message does not decode");
        return;
    }
    std::vector<uint8_t> out;
    for (auto _ : state)
        for (size_t i = 0; i < mod->messages.size(); ++i) {
            bool ok = zjx::asn1::per_encode(
                *mod->messages[i].asn, d.trees[i], d.nodes[i], PerVariant::Unaligned, out);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(out.data());
        }
    state.SetItemsProcessed(
        static_cast<int64_t>(state.iterations() * static_cast<int64_t>(mod->messages.size())));
}

BENCHMARK_CAPTURE(BM_Decode, ulp, "ULP");
BENCHMARK_CAPTURE(BM_Decode, rrlp, "RRLP");
BENCHMARK_CAPTURE(BM_Encode, ulp, "ULP");
BENCHMARK_CAPTURE(BM_Encode, rrlp, "RRLP");

double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

constexpr int kRounds = 15;
constexpr double kRoundNs = 30e6; // CPU time of one round of one message and direction
// The rounds are run in passes, ours and Erlang's in turn, as many of each, so that both sides
// sample the same stretches of a shared machine's load.
constexpr int kPasses = 3;
constexpr int kRoundsAPass = kRounds / kPasses;
static_assert(kRoundsAPass * kPasses == kRounds);

// CPU nanoseconds a call of f: the best of rounds of about kRoundNs each.
template <typename F> double time_call(F&& f)
{
    long n = 1;
    for (;;) {
        double start = cpu_now();
        for (long i = 0; i < n; ++i)
            f();
        double spent = cpu_now() - start;
        if (spent >= kRoundNs / 4) {
            n = std::max(1L, static_cast<long>(static_cast<double>(n) * kRoundNs / spent));
            break;
        }
        n *= 4;
    }
    double best = 0;
    for (int r = 0; r < kRoundsAPass; ++r) {
        double start = cpu_now();
        for (long i = 0; i < n; ++i)
            f();
        double one = (cpu_now() - start) / static_cast<double>(n);
        best = r == 0 ? one : std::min(best, one);
    }
    return best;
}

struct Timing {
    double decode = 0, encode = 0;
    bool same = false; // decoded and encoded back to the same bytes
};

// Erlang's timings of a module's messages, in order; empty with the reason printed.
std::vector<Timing> erlang_timings(const Module& mod)
{
    std::string escript = zjx::testing::find_tool("escript");
    if (escript.empty()) {
        std::printf("  no escript: install Debian package erlang-asn1\n");
        return {};
    }
    zjx::testing::ScratchDir dir("per-bench");
    dir.write(mod.name + ".asn", mod.text);
    std::string cases;
    for (const Message& msg : mod.messages)
        cases += msg.type + " " + zjx::hex_encode(msg.bytes, zjx::HexCase::Lower) + "\n";
    std::string file = dir.write("cases", cases);
    std::string command = escript + " " + ZJX_PER_BENCH_ESCRIPT + " " + dir.path() + " " + mod.name
        + " uper " + file + " " + std::to_string(kRoundsAPass) + " "
        + std::to_string(static_cast<int>(kRoundNs / 1e6)) + " 2>&1";
    std::string out = zjx::testing::tool_output(command);
    std::vector<Timing> t;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string verdict;
        Timing one;
        if (!(fields >> verdict >> one.decode >> one.encode)) {
            std::printf("  Erlang's codec answered: %s\n", out.c_str());
            return {};
        }
        one.same = verdict == "ok";
        t.push_back(one);
    }
    if (t.size() != mod.messages.size()) {
        std::printf("  Erlang's codec answered: %s\n", out.c_str());
        return {};
    }
    return t;
}

void compare_with_erlang()
{
    std::printf("\nCPU time of a message, ours over Erlang's compiled uper codec (best of %d "
                "rounds each, in %d alternating passes; goal: at most 1.0x):\n",
        kRounds, kPasses);
    for (const Module& mod : modules()) {
        std::vector<Timing> ours(mod.messages.size());
        ValueTree tree;
        Decoded d = decode_all(mod);
        auto time_ours = [&](bool first) {
            for (size_t i = 0; i < mod.messages.size(); ++i) {
                const Message& msg = mod.messages[i];
                Timing& t = ours[i];
                std::vector<uint8_t> out;
                t.same = d.nodes[i] >= 0
                    && zjx::asn1::per_encode(
                        *msg.asn, d.trees[i], d.nodes[i], PerVariant::Unaligned, out)
                    && out == msg.bytes;
                double dec = time_call([&] { benchmark::DoNotOptimize(decode(msg, tree)); });
                double enc = time_call([&] {
                    benchmark::DoNotOptimize(zjx::asn1::per_encode(
                        *msg.asn, d.trees[i], d.nodes[i], PerVariant::Unaligned, out));
                });
                t.decode = first ? dec : std::min(t.decode, dec);
                t.encode = first ? enc : std::min(t.encode, enc);
            }
        };
        std::vector<Timing> theirs;
        for (int pass = 0; pass < kPasses; ++pass) {
            time_ours(pass == 0);
            std::vector<Timing> one = erlang_timings(mod);
            if (one.empty()) {
                theirs.clear();
                break;
            }
            if (theirs.empty()) {
                theirs = one;
                continue;
            }
            for (size_t i = 0; i < one.size(); ++i) {
                theirs[i].decode = std::min(theirs[i].decode, one[i].decode);
                theirs[i].encode = std::min(theirs[i].encode, one[i].encode);
                theirs[i].same = theirs[i].same && one[i].same;
            }
        }
        if (theirs.empty())
            continue;
        Timing sum_ours, sum_theirs;
        bool same = true;
        double worst_decode = 0, worst_encode = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            std::printf("  %-4s %2zu %-8s %5zu octets: decode %8.0f ns (Erlang %8.0f, %.2fx), "
                        "encode %8.0f ns (Erlang %8.0f, %.2fx)%s\n",
                mod.name.c_str(), i + 1, mod.messages[i].type.c_str(), mod.messages[i].bytes.size(),
                ours[i].decode, theirs[i].decode, ours[i].decode / theirs[i].decode, ours[i].encode,
                theirs[i].encode, ours[i].encode / theirs[i].encode,
                ours[i].same && theirs[i].same ? "" : "  BYTES DIFFER");
            sum_ours.decode += ours[i].decode;
            sum_ours.encode += ours[i].encode;
            sum_theirs.decode += theirs[i].decode;
            sum_theirs.encode += theirs[i].encode;
            same = same && ours[i].same && theirs[i].same;
            worst_decode = std::max(worst_decode, ours[i].decode / theirs[i].decode);
            worst_encode = std::max(worst_encode, ours[i].encode / theirs[i].encode);
        }
        double dec = sum_ours.decode / sum_theirs.decode;
        double enc = sum_ours.encode / sum_theirs.encode;
        std::printf("  %s, %zu messages: decode %.2fx (goal 1.0x, %s; worst message %.2fx), "
                    "encode %.2fx (goal 1.0x, %s; worst message %.2fx); bytes %s\n",
            mod.name.c_str(), ours.size(), dec, dec <= 1.0 ? "met" : "NOT met", worst_decode, enc,
            enc <= 1.0 ? "met" : "NOT met", worst_encode,
            same ? "identical to Erlang's" : "DIFFER from Erlang's");
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (modules().empty())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compare_with_erlang();
    return 0;
}
