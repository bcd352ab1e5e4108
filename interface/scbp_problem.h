#pragma once
// The structural-change break-point problem the module hands to the host
// extension "qzescbp", laid out byte for byte as both sides read it, and the
// objects of the extension (problem object, per-thread objects).
//
// The module fills the input fields (options of BP=, the observation rows)
// and allocates every out array at exactly the size its comment gives, with
// M = max_breaks, q = changing_count, p = fixed_count and W = p + q (M + 1).
// Dates are 0-based row indexes: a break at date t ends its regime with row t.
#include <cstddef>
#include <cstdint>

#include "interface/host_object.h"

namespace nuv {

// PRINTEST= codes of print_choice (a number >= 0 names a count of breaks).
inline constexpr std::int32_t kScbpPrintAll = -1;
inline constexpr std::int32_t kScbpPrintLwz = -2;
inline constexpr std::int32_t kScbpPrintBic = -3;
inline constexpr std::int32_t kScbpPrintSequential = -4;
inline constexpr std::int32_t kScbpPrintNone = -5;
// The four levels of the critical values and of the break-date intervals.
inline constexpr int kScbpLevelCount = 4;
inline constexpr std::int32_t kScbpLargestBreakCount = 20;

struct ScbpProblem {
  std::int32_t max_breaks;  // +0: M, 1 .. 20
  std::uint8_t zero4[4];
  double trim;           // +8: EPS=
  double eta;            // +16: ETA=, the ordinary missing value when not given
  std::int32_t limit20;  // +24: 20
  std::uint8_t zero28[4];
  double tol1;                  // +32: 1e-12
  const double* ci_levels;      // +40: 4 levels of the break-date intervals
  std::int32_t ci_level_count;  // +48: 4
  std::uint8_t zero52[4];
  const double* test_levels;      // +56: 4 levels of the critical values
  std::int32_t test_level_count;  // +64: 4
  std::int32_t print_choice;      // +68: PRINTEST=
  double seq_alpha;               // +72: level of PRINTEST=SEQ(...)
  double tol2;                    // +80: 1e-12
  std::int32_t hac;               // +88: HAC or ROBUST
  std::int32_t prewhitening;      // +92
  std::int32_t het_regressors;    // +96: HR
  std::int32_t het_errors;        // +100: HE
  std::int32_t het_q;             // +104: HQ
  std::int32_t het_omega;         // +108: HO
  std::int32_t kernel;            // +112: 0 truncated .. 4 quadratic spectral
  std::uint8_t zero116[4];
  double kernel_lb;                // +120: KERNELLB=
  double bandwidth;                // +128: > 0 given, -1 ANDREWS91, -2 NEWEYWEST94, -3 SAMPLESIZE
  double nw94_c;                   // +136
  double ss_gamma;                 // +144
  double ss_rate;                  // +152
  double ss_constant;              // +160
  std::int32_t ss_int;             // +168
  std::int32_t intercept_changes;  // +172
  std::int32_t threads;            // +176: NTHREADS=
  std::int32_t zero180;            // +180
  const double* rows;              // +184: row_count rows of column_count doubles, response last
  std::int32_t row_count;          // +192
  std::int32_t column_count;       // +196
  std::int32_t fixed_count;        // +200: p
  std::int32_t changing_count;     // +204: q
  std::uint8_t zero208[24];
  std::int64_t block_size;  // +232: 1024000
  std::int32_t flag1;       // +240: 1
  std::uint8_t zero244[68];
  const char* thread_names;        // +312: threads names of 8 bytes
  std::int32_t thread_name_width;  // +320: 8
  std::uint8_t zero324[4];
  double* ssr;                        // +328: M + 1
  double* bic;                        // +336: M + 1
  double* lwz;                        // +344: M + 1
  std::int32_t* break_dates;          // +352: M (M + 1), entry l M + j - 1
  std::int32_t* ci_lower;             // +360: 4 M (M + 1), entry 4 l M + k M + j - 1
  std::int32_t* ci_upper;             // +368
  std::int32_t* seq_break;            // +376: M + 1
  std::int32_t* dfe;                  // +384: M + 1
  char* param_status;                 // +392: (M + 1) W
  double* estimates;                  // +400: (M + 1) W
  double* covariances;                // +408: (M + 1) W (W + 1) / 2, one packed matrix of order W per model
  double* std_errors;                 // +416: (M + 1) W
  double* supf_stat;                  // +424: M
  double* supf_prob;                  // +432: M
  double* supf_cv;                    // +440: 4 M, entry (l - 1) 4 + k
  double* udmax_stat;                 // +448: 1
  double* udmax_prob;                 // +456: 1
  double* udmax_cv;                   // +464: 4
  double* wdmax_stat;                 // +472: 4
  double* wdmax_prob;                 // +480: 4
  double* wdmax_cv;                   // +488: 4
  double* seqf_stat;                  // +496: M + 1
  double* seqf_prob;                  // +504: M + 1
  double* seqf_cv;                    // +512: 4 (M + 1), entry 4 l + k
  void* thread_objects;               // +520
  void* problem_object;               // +528
  ExtensionObject* extension_object;  // +536
};
static_assert(offsetof(ScbpProblem, max_breaks) == 0);
static_assert(offsetof(ScbpProblem, trim) == 8);
static_assert(offsetof(ScbpProblem, eta) == 16);
static_assert(offsetof(ScbpProblem, limit20) == 24);
static_assert(offsetof(ScbpProblem, tol1) == 32);
static_assert(offsetof(ScbpProblem, ci_levels) == 40);
static_assert(offsetof(ScbpProblem, ci_level_count) == 48);
static_assert(offsetof(ScbpProblem, test_levels) == 56);
static_assert(offsetof(ScbpProblem, test_level_count) == 64);
static_assert(offsetof(ScbpProblem, print_choice) == 68);
static_assert(offsetof(ScbpProblem, seq_alpha) == 72);
static_assert(offsetof(ScbpProblem, tol2) == 80);
static_assert(offsetof(ScbpProblem, hac) == 88);
static_assert(offsetof(ScbpProblem, prewhitening) == 92);
static_assert(offsetof(ScbpProblem, het_regressors) == 96);
static_assert(offsetof(ScbpProblem, het_errors) == 100);
static_assert(offsetof(ScbpProblem, het_q) == 104);
static_assert(offsetof(ScbpProblem, het_omega) == 108);
static_assert(offsetof(ScbpProblem, kernel) == 112);
static_assert(offsetof(ScbpProblem, kernel_lb) == 120);
static_assert(offsetof(ScbpProblem, bandwidth) == 128);
static_assert(offsetof(ScbpProblem, nw94_c) == 136);
static_assert(offsetof(ScbpProblem, ss_gamma) == 144);
static_assert(offsetof(ScbpProblem, ss_rate) == 152);
static_assert(offsetof(ScbpProblem, ss_constant) == 160);
static_assert(offsetof(ScbpProblem, ss_int) == 168);
static_assert(offsetof(ScbpProblem, intercept_changes) == 172);
static_assert(offsetof(ScbpProblem, threads) == 176);
static_assert(offsetof(ScbpProblem, rows) == 184);
static_assert(offsetof(ScbpProblem, row_count) == 192);
static_assert(offsetof(ScbpProblem, column_count) == 196);
static_assert(offsetof(ScbpProblem, fixed_count) == 200);
static_assert(offsetof(ScbpProblem, changing_count) == 204);
static_assert(offsetof(ScbpProblem, block_size) == 232);
static_assert(offsetof(ScbpProblem, flag1) == 240);
static_assert(offsetof(ScbpProblem, thread_names) == 312);
static_assert(offsetof(ScbpProblem, thread_name_width) == 320);
static_assert(offsetof(ScbpProblem, ssr) == 328);
static_assert(offsetof(ScbpProblem, bic) == 336);
static_assert(offsetof(ScbpProblem, lwz) == 344);
static_assert(offsetof(ScbpProblem, break_dates) == 352);
static_assert(offsetof(ScbpProblem, ci_lower) == 360);
static_assert(offsetof(ScbpProblem, ci_upper) == 368);
static_assert(offsetof(ScbpProblem, seq_break) == 376);
static_assert(offsetof(ScbpProblem, dfe) == 384);
static_assert(offsetof(ScbpProblem, param_status) == 392);
static_assert(offsetof(ScbpProblem, estimates) == 400);
static_assert(offsetof(ScbpProblem, covariances) == 408);
static_assert(offsetof(ScbpProblem, std_errors) == 416);
static_assert(offsetof(ScbpProblem, supf_stat) == 424);
static_assert(offsetof(ScbpProblem, supf_prob) == 432);
static_assert(offsetof(ScbpProblem, supf_cv) == 440);
static_assert(offsetof(ScbpProblem, udmax_stat) == 448);
static_assert(offsetof(ScbpProblem, udmax_prob) == 456);
static_assert(offsetof(ScbpProblem, udmax_cv) == 464);
static_assert(offsetof(ScbpProblem, wdmax_stat) == 472);
static_assert(offsetof(ScbpProblem, wdmax_prob) == 480);
static_assert(offsetof(ScbpProblem, wdmax_cv) == 488);
static_assert(offsetof(ScbpProblem, seqf_stat) == 496);
static_assert(offsetof(ScbpProblem, seqf_prob) == 504);
static_assert(offsetof(ScbpProblem, seqf_cv) == 512);
static_assert(offsetof(ScbpProblem, thread_objects) == 520);
static_assert(offsetof(ScbpProblem, problem_object) == 528);
static_assert(offsetof(ScbpProblem, extension_object) == 536);
static_assert(sizeof(ScbpProblem) == 544);

// A per-thread object of a problem: its release routine at byte 16.
struct ScbpThreadObject {
  void* reserved0;
  void* reserved8;
  int (*release)(ScbpThreadObject* self);  // +16
};
static_assert(offsetof(ScbpThreadObject, release) == 16);

// The problem object the extension makes for one model.
struct ScbpProblemObject {
  std::uint8_t reserved0[48];
  ScbpThreadObject** thread_objects;  // +48: thread_count entries
  // +56: the number of per-thread objects the extension made; it may make
  // fewer than the problem's `threads`, and the caller releases these.
  std::int32_t thread_count;
  std::uint8_t reserved60[20];
  int (*release)(ScbpProblemObject* self);                                                       // +80
  int (*run)(ScbpProblemObject* self, ScbpProblem* problem, ScbpThreadObject** thread_objects);  // +88
};
static_assert(offsetof(ScbpProblemObject, thread_objects) == 48);
static_assert(offsetof(ScbpProblemObject, thread_count) == 56);
static_assert(offsetof(ScbpProblemObject, release) == 80);
static_assert(offsetof(ScbpProblemObject, run) == 88);

// The extension object: release at byte 16 (as every extension), the
// problem factory at byte 208 (null when the problem cannot be served).
struct ScbpExtensionEntry {
  void* reserved0;
  void* reserved8;
  ExtensionReleaseFn release;  // +16
  std::uint8_t reserved24[184];
  ScbpProblemObject* (*create_problem)(ScbpProblem* problem);  // +208
};
static_assert(offsetof(ScbpExtensionEntry, release) == 16);
static_assert(offsetof(ScbpExtensionEntry, create_problem) == 208);

}  // namespace nuv
