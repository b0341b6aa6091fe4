// Dhrystone 1.1 and the double-precision Whetstone, kept to the published workloads; only the
// timer (the daemon's millisecond clock) and the report lines are the daemon's own.
#include "TpctBench.h"

#include "GpsHalLog.h"
#include "GpsHalPlatform.h"

#include <cmath>
#include <cstring>

namespace {

// Only differences between two readings are used. The clock counts whole milliseconds, so short
// runs measure coarsely and can come out as 0.
double Seconds() { return GpsHalGetMs() / 1000.0; }

// ---------------------------------------------------------------- Dhrystone 1.1
enum Enumeration { Ident1, Ident2, Ident3, Ident4, Ident5 };
// Holds 30 characters plus the terminator. The three strings copied in by DhrystoneLoops are
// exactly 30 long, so a longer text would overrun the buffer.
typedef char String30[31];
struct Record {
    Record* PtrComp;
    Enumeration Discr;
    Enumeration EnumComp;
    int IntComp;
    String30 StringComp;
};

// These globals carry values from one procedure to the next within a pass, so the call order in
// DhrystoneLoops matters. They are shared by all runs, so two runs must not overlap.
int IntGlob;
bool BoolGlob;
unsigned char Char1Glob, Char2Glob; // char is unsigned on the phone
int Array1Glob[51];
int Array2Glob[51][51];
Record RecordGlb, RecordGlbNext;
Record *PtrGlb, *PtrGlbNext;

// Adds both inputs plus 2. A pass uses it three ways: 2 and 3 give 7, 10 and 5 give 17, 6 and 10
// give 18.
void Proc7(int IntParI1, int IntParI2, int* IntParOut)
{
    int IntLoc = IntParI1 + 2;
    *IntParOut = IntParI2 + IntLoc;
}

bool Func3(Enumeration EnumParIn) { return EnumParIn == Ident3; }

// Maps one enumerator to another. Ident4 is the provisional answer for all inputs but Ident3, and
// the switch then overwrites it except for Ident4 itself. Proc1 passes Ident3 and gets Ident2.
void Proc6(Enumeration EnumParIn, Enumeration* EnumParOut)
{
    *EnumParOut = EnumParIn;
    if (!Func3(EnumParIn))
        *EnumParOut = Ident4;
    switch (EnumParIn) {
    case Ident1:
        *EnumParOut = Ident1;
        break;
    case Ident2:
        *EnumParOut = IntGlob > 100 ? Ident1 : Ident4;
        break;
    case Ident3:
        *EnumParOut = Ident2;
        break;
    case Ident4:
        break;
    case Ident5:
        *EnumParOut = Ident3;
        break;
    }
}

// Hands back the link held in the record at PtrGlb and then rewrites that record's IntComp.
// IntGlob is 5 from Proc8, so the field becomes 10 + 2 + 5 = 17.
void Proc3(Record** PtrParOut)
{
    if (PtrGlb != nullptr)
        *PtrParOut = PtrGlb->PtrComp;
    else
        IntGlob = 100;
    Proc7(10, IntGlob, &PtrGlb->IntComp);
}

// Expects PtrParIn->PtrComp to point to a second record. DhrystoneLoops links RecordGlb to
// RecordGlbNext for this.
void Proc1(Record* PtrParIn)
{
    Record& NextRecord = *PtrParIn->PtrComp;
    // Copies the whole record, so RecordGlbNext needs no setup of its own. The copied Discr is
    // Ident1, which selects the first branch below.
    NextRecord = *PtrGlb;
    PtrParIn->IntComp = 5;
    NextRecord.IntComp = PtrParIn->IntComp;
    // The second record now links to itself, because PtrParIn->PtrComp is its own address.
    NextRecord.PtrComp = PtrParIn->PtrComp;
    Proc3(&NextRecord.PtrComp);
    if (NextRecord.Discr == Ident1) {
        NextRecord.IntComp = 6;
        Proc6(PtrParIn->EnumComp, &NextRecord.EnumComp);
        NextRecord.PtrComp = PtrGlb->PtrComp;
        // The 6 is passed by value before the same field is written, so IntComp ends as 6 + 2 + 10
        // = 18.
        Proc7(NextRecord.IntComp, 10, &NextRecord.IntComp);
    } else {
        *PtrParIn = NextRecord;
    }
}

// Relies on Proc5 having set Char1Glob to 'A'; with any other value the loop would never end. With
// 3 coming in and IntGlob at 5 it stores 3 + 10 - 1 - 5 = 7.
void Proc2(int* IntParIO)
{
    int IntLoc = *IntParIO + 10;
    Enumeration EnumLoc = Ident2;
    for (;;) {
        if (Char1Glob == 'A') {
            --IntLoc;
            *IntParIO = IntLoc - IntGlob;
            EnumLoc = Ident1;
        }
        if (EnumLoc == Ident1)
            break;
    }
}

void Proc4()
{
    bool BoolLoc = Char1Glob == 'A';
    BoolLoc |= BoolGlob;
    (void)BoolLoc;
    // Sets the upper bound of the CharIndex loop in DhrystoneLoops, which therefore runs for 'A'
    // and 'B'.
    Char2Glob = 'B';
}

void Proc5()
{
    Char1Glob = 'A';
    BoolGlob = false;
}

// IntParI1 must lie between -4 and 15, since the code touches IntLoc - 1 and IntLoc + 30 in arrays
// of 51. With 3 and 7, IntLoc is 8: elements 8 and 9 become 7, element 38 becomes 8, and
// Array2Par[28][8] becomes 7.
void Proc8(int Array1Par[51], int Array2Par[51][51], int IntParI1, int IntParI2)
{
    int IntLoc = IntParI1 + 5;
    Array1Par[IntLoc] = IntParI2;
    Array1Par[IntLoc + 1] = Array1Par[IntLoc];
    Array1Par[IntLoc + 30] = IntLoc;
    for (int IntIndex = IntLoc; IntIndex <= IntLoc + 1; ++IntIndex)
        Array2Par[IntLoc][IntIndex] = IntLoc;
    ++Array2Par[IntLoc][IntLoc - 1];
    Array2Par[IntLoc + 20][IntLoc] = Array1Par[IntLoc];
    // Proc3 and Proc2 read this value later in the same pass, so Proc8 has to run before them.
    IntGlob = 5;
}

// Ident1 means the characters differ, Ident2 that they are equal.
Enumeration Func1(unsigned char CharPar1, unsigned char CharPar2)
{
    unsigned char CharLoc1 = CharPar1;
    unsigned char CharLoc2 = CharLoc1;
    return CharLoc2 != CharPar2 ? Ident1 : Ident2;
}

bool Func2(const char* StrParI1, const char* StrParI2)
{
    int IntLoc = 1;
    unsigned char CharLoc = 0;
    // Ends only when the second character of the first string differs from the third of the
    // second; equal ones would repeat the same comparison forever. The benchmark strings give 'H'
    // against 'R', so one turn is enough.
    while (IntLoc <= 1) {
        if (Func1((unsigned char)StrParI1[IntLoc], (unsigned char)StrParI2[IntLoc + 1]) == Ident1) {
            CharLoc = 'A';
            ++IntLoc;
        }
    }
    if (CharLoc >= 'W' && CharLoc <= 'Z')
        IntLoc = 7;
    if (CharLoc == 'X')
        return true;
    // CharLoc is 'A' by now, so this comparison decides the result. The strings first differ at
    // '1' against '2', which makes it negative, and the caller sets BoolGlob to true.
    if (strcmp(StrParI1, StrParI2) > 0) {
        IntLoc += 7;
        return true;
    }
    return false;
}

double DhrystoneLoops(long loops)
{
    String30 String1Loc, String2Loc;
    PtrGlbNext = &RecordGlbNext;
    PtrGlb = &RecordGlb;
    PtrGlb->PtrComp = PtrGlbNext;
    PtrGlb->Discr = Ident1;
    PtrGlb->EnumComp = Ident3;
    PtrGlb->IntComp = 40;
    strcpy(PtrGlb->StringComp, "DHRYSTONE PROGRAM, SOME STRING");
    strcpy(String1Loc, "DHRYSTONE PROGRAM, 1'ST STRING");
    // Proc8 adds one to this element on each pass, so it is reset for every run and ends at 10 +
    // loops.
    Array2Glob[8][7] = 10;

    // The setup above stays outside the timed span.
    double start = Seconds();
    for (long i = 0; i < loops; ++i) {
        Proc5();
        Proc4();
        int IntLoc1 = 2;
        int IntLoc2 = 3;
        int IntLoc3 = 0;
        strcpy(String2Loc, "DHRYSTONE PROGRAM, 2'ND STRING");
        Enumeration EnumLoc = Ident2;
        BoolGlob = !Func2(String1Loc, String2Loc);
        // Runs once: IntLoc3 becomes 7 and IntLoc1 becomes 3, the arguments Proc8 then gets.
        while (IntLoc1 < IntLoc2) {
            IntLoc3 = 5 * IntLoc1 - IntLoc2;
            Proc7(IntLoc1, IntLoc2, &IntLoc3);
            ++IntLoc1;
        }
        Proc8(Array1Glob, Array2Glob, IntLoc1, IntLoc3);
        Proc1(PtrGlb);
        for (unsigned char CharIndex = 'A'; CharIndex <= Char2Glob; ++CharIndex) {
            // Func1 gives Ident1 for both 'A' and 'B' against 'C', while EnumLoc is Ident2, so
            // Proc6 is not called here.
            if (EnumLoc == Func1(CharIndex, 'C'))
                Proc6(Ident1, &EnumLoc);
        }
        // With both values at 3 this gives 9, then 9 / 3 = 3, then 7 * (9 - 3) - 3 = 39.
        IntLoc3 = IntLoc2 * IntLoc1;
        IntLoc2 = IntLoc3 / IntLoc1;
        IntLoc2 = 7 * (IntLoc3 - IntLoc2) - IntLoc1;
        Proc2(&IntLoc1);
    }
    return Seconds() - start;
}

int RunDhrystone(GpsHalConfig* platform, long loops)
{
    double t0 = Seconds();
    // Cost of one clock reading, taken off the run time; usually 0 at millisecond resolution.
    double overhead = Seconds() - t0;
    double runTime = DhrystoneLoops(loops) - overhead;
    // A short run would be dominated by clock resolution, and a zero time would break the division
    // below. No rating is logged then and the caller gets 1.
    if (runTime < 2.0) {
        GpsHalLogFormat(platform, "Runtime < 2 sec. Abort run. Please re-run and enter\n");
        GpsHalLogFormat(platform, "                 larger number of loops.\n");
        return 1;
    }
    GpsHalLogFormat(
        platform, "Dhrystone( %s) time for %ld passes = %7.1lf\n", "1.1", loops, runTime);
    GpsHalLogFormat(platform, "Register option selected?  NO\n");
    double perSecond = loops / runTime;
    GpsHalLogFormat(platform, "This machine benchmarks at %10.1lf dhrystones/second\n", perSecond);
    // For example, 10,000,000 loops in 4 s are 2,500,000 per second, which rates as about 1422.9.
    double mips = perSecond / 1757.0;
    GpsHalLogFormat(platform, "ARM MIPS rating = %10.3lf\n\n", mips);
    GpsHalLogFormat(platform, "Dhrystone Benchmark, Version 1.1 (Language: C)\n");
    GpsHalLogFormat(platform, "Register option not selected.\n");
    GpsHalLogFormat(platform, "Number of loops: %ld\n", loops);
    GpsHalLogFormat(platform, "Runtime (sec): %8.1lf\n", runTime);
    GpsHalLogFormat(platform, "Dhrystones/sec: %10.1lf\n", perSecond);
    GpsHalLogFormat(platform, "ARM MIPS rating: %10.3lf\n", mips);
    return 0;
}

// ---------------------------------------------------------------- Whetstone (double)
struct WhetResult {
    double value;
    double rate; // MFLOPS or MOPS
    double seconds;
};

// Indexed by the module number given to record, as are moduleIsFlops and results. The names are
// padded to equal width to keep the report columns aligned.
const char* const moduleNames[8]
    = {"N1 floating point", "N2 floating point", "N3 if then else  ", "N4 fixed point   ",
        "N5 sin,cos etc.  ", "N6 floating point", "N7 assignments   ", "N8 exp,sqrt etc. "};
const bool moduleIsFlops[8] = {true, true, false, false, false, true, false, false};

struct Whetstone {
    WhetResult results[8];
    double check;
    double total;
};

// Starting from 1, 1, 1 the values stay close to 1, because t and t1 lie just either side of one
// half and t2 is 2. It takes six floating-point operations, the factor used for its rate.
void P3(double* x, double* y, double* z, double t, double t1, double t2)
{
    *x = *y;
    *y = *z;
    *x = t * (*x + *y);
    *y = t1 * (*x + *y);
    *z = (*x + *y) / t2;
}

// From 1, 2, 3 the first call gives 2, 3, 2 and the second 3, 2, 3. The last element then
// alternates, and is 3 after an even number of calls.
void Po(double e1[4], int j, int k, int l)
{
    e1[j] = e1[k];
    e1[k] = e1[l];
    e1[l] = e1[j];
}

// One run of all modules, each `passes` times; with calibrate the check value is not summed.
void RunWhetstones(Whetstone* w, long passes, bool calibrate)
{
    const long x100 = 100;
    const long n1 = 12 * x100, n2 = 14 * x100, n3 = 345 * x100, n4 = 210 * x100, n5 = 32 * x100,
               n6 = 899 * x100, n7 = 616 * x100, n8 = 93 * x100;
    // t0 and t1 add up to 1, so t = 1.0 - t switches between them after each pass.
    const double t0 = 0.49999975, t1 = 0.50000025, t2 = 2.0;
    double t = t0;
    double e1[4];
    w->total = 0;
    // Stores one module's result and adds its time to the total. The rate is in millions of
    // operations per second: 19,200 operations times 100 passes in 0.5 s gives 3.84. A time of 0
    // gives rate 0 instead of a division by zero.
    auto record = [&](int module, double ops, double value, double seconds) {
        WhetResult& r = w->results[module];
        r.value = value;
        r.seconds = seconds;
        r.rate = seconds > 0 ? ops * passes / (1000000.0 * seconds) : 0;
        w->total += seconds;
        if (!calibrate)
            w->check += value;
    };

    double start = Seconds();
    double x1 = 1.0, x2 = -1.0, x3 = -1.0, x4 = -1.0;
    for (long ix = 0; ix < passes; ix++) {
        for (long i = 0; i < n1; i++) {
            x1 = (x1 + x2 + x3 - x4) * t;
            x2 = (x1 + x2 - x3 + x4) * t;
            x3 = (x1 - x2 + x3 + x4) * t;
            x4 = (-x1 + x2 + x3 + x4) * t;
        }
        t = 1.0 - t;
    }
    // An odd number of passes leaves t flipped, so it is put back for the next module.
    t = t0;
    record(0, n1 * 16.0, x1 + x2 + x3 + x4, Seconds() - start);

    start = Seconds();
    e1[0] = 1.0;
    e1[1] = -1.0;
    e1[2] = -1.0;
    e1[3] = -1.0;
    for (long ix = 0; ix < passes; ix++) {
        for (long i = 0; i < n2; i++) {
            e1[0] = (e1[0] + e1[1] + e1[2] - e1[3]) * t;
            e1[1] = (e1[0] + e1[1] - e1[2] + e1[3]) * t;
            e1[2] = (e1[0] - e1[1] + e1[2] + e1[3]) * t;
            e1[3] = (-e1[0] + e1[1] + e1[2] + e1[3]) * t;
        }
        t = 1.0 - t;
    }
    t = t0;
    record(1, n2 * 96.0, e1[3], Seconds() - start);

    start = Seconds();
    int j = 1;
    for (long ix = 0; ix < passes; ix++) {
        for (long i = 0; i < n3; i++) {
            // One turn takes 1 through 2 and 1 to 0, and the next takes 0 through 3 and 0 back to
            // 1. The turn count is even, so j ends at 1.
            j = j == 1 ? 2 : 3;
            j = j > 2 ? 0 : 1;
            j = j < 1 ? 1 : 0;
        }
    }
    record(2, n3 * 3.0, (double)j, Seconds() - start);

    start = Seconds();
    j = 1;
    int k = 2, l = 3;
    for (long ix = 0; ix < passes; ix++) {
        for (long i = 0; i < n4; i++) {
            // The values reproduce themselves: 1, 2, 3 give j = 1, k = 2, l = 3 again. That keeps
            // the subscripts l - 2 and k - 2 at 1 and 0, and both elements at 6, so the reported
            // value is 12.
            j = j * (k - j) * (l - k);
            k = l * k - (l - j) * k;
            l = (l - k) * (k + j);
            e1[l - 2] = j + k + l;
            e1[k - 2] = j * k * l;
        }
    }
    record(3, n4 * 15.0, e1[0] + e1[1], Seconds() - start);

    start = Seconds();
    double x = 0.5, y = 0.5;
    for (long ix = 0; ix < passes; ix++) {
        for (long i = 1; i < n5; i++) {
            // With x equal to y the quotient is tan(2x), so atan returns 2x and t, about one half,
            // brings it back to x. Both stay near 0.5.
            x = t * atan(t2 * sin(x) * cos(x) / (cos(x + y) + cos(x - y) - 1.0));
            y = t * atan(t2 * sin(y) * cos(y) / (cos(x + y) + cos(x - y) - 1.0));
        }
        t = 1.0 - t;
    }
    t = t0;
    record(4, n5 * 26.0, y, Seconds() - start);

    start = Seconds();
    x = 1.0;
    y = 1.0;
    double z = 1.0;
    for (long ix = 0; ix < passes; ix++) {
        for (long i = 0; i < n6; i++)
            P3(&x, &y, &z, t, t1, t2);
    }
    record(5, n6 * 6.0, z, Seconds() - start);

    start = Seconds();
    j = 0;
    k = 1;
    l = 2;
    e1[0] = 1.0;
    e1[1] = 2.0;
    e1[2] = 3.0;
    for (long ix = 0; ix < passes; ix++) {
        for (long i = 0; i < n7; i++)
            Po(e1, j, k, l);
    }
    record(6, n7 * 3.0, e1[2], Seconds() - start);

    start = Seconds();
    x = 0.75;
    for (long ix = 0; ix < passes; ix++) {
        // Each step raises x to a power just below 1, so it creeps from 0.75 towards 1.
        for (long i = 0; i < n8; i++)
            x = sqrt(exp(log(x) / t1));
    }
    record(7, n8 * 4.0, x, Seconds() - start);
}

void RunWhetstone(GpsHalConfig* platform, double targetSeconds, double calibrateSeconds)
{
    // Static storage survives between calls, hence the clearing.
    static Whetstone w;
    memset(&w, 0, sizeof w);
    GpsHalLogFormat(platform, "##########################################\n");
    GpsHalLogFormat(platform, "%s Precision C/C++ Whetstone Benchmark\n\n", "Double");
    GpsHalLogFormat(platform, "Calibrate\n");
    long passes = 1;
    double time = 0;
    for (int run = 0; run < 10; ++run) {
        RunWhetstones(&w, passes, true);
        time = w.total;
        GpsHalLogFormat(
            platform, "%11.2f Seconds %10.0lf   Passes (x 100)\n", time, (double)passes);
        // Leaves before the multiplication, so passes still belongs to the time just measured.
        if (time > calibrateSeconds)
            break;
        passes *= 5;
    }
    // Scales the calibration to the target time: 125 passes in 2.5 s with a target of 100 s give
    // 5000. If no time was measured, the pass count is used as it stands.
    long measured = time > 0 ? (long)(passes * targetSeconds / time) : passes;
    if (measured < 1)
        measured = 1;
    GpsHalLogFormat(platform, "\nUse %ld  passes (x 100)\n", measured);
    GpsHalLogFormat(platform, "\n          %s Precision C/C++ Whetstone Benchmark", "Double");
    GpsHalLogFormat(platform, "\n\n");
    GpsHalLogFormat(platform,
        "Loop content                   Result                MFLOPS      MOPS   Seconds\n\n");

    w.check = 0;
    RunWhetstones(&w, measured, false);
    for (int m = 0; m < 8; ++m) {
        const WhetResult& r = w.results[m];
        GpsHalLogFormat(platform, "%s %24.17f    ", moduleNames[m], r.value);
        // Floating-point modules print their rate under MFLOPS, the others under MOPS.
        if (moduleIsFlops[m])
            GpsHalLogFormat(platform, "%s %9.3f          %9.3f\n", "", r.rate, r.seconds);
        else
            GpsHalLogFormat(platform, "%s           %9.3f%9.3f\n", "", r.rate, r.seconds);
    }
    // 5000 passes in 100 s give 500.
    double mwips = w.total > 0 ? measured * 100.0 / (w.total * 10.0) : 0;
    GpsHalLogFormat(platform, "MWIPS             ");
    GpsHalLogFormat(platform, "%s%39.3f%20.3f\n\n", "", mwips, w.total);
    if (w.check == 0)
        GpsHalLogFormat(platform, "Wrong answer  ");
    GpsHalLogFormat(platform, "Results  to  load  to  spreadsheet             ");
    GpsHalLogFormat(platform,
        "%s     MWIPS   Mflops1   Mflops2   Mflops3   Cosmops   Expmops  Fixpmops    Ifmops    "
        "Eqmops\n",
        "");
    // The values must follow the heading order above, which is not module order: modules 0, 1, 5,
    // 4 and 7 here, then 3, 2 and 6.
    GpsHalLogFormat(platform,
        "Results  to  load  to  spreadsheet              %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f",
        mwips, w.results[0].rate, w.results[1].rate, w.results[5].rate, w.results[4].rate,
        w.results[7].rate);
    GpsHalLogFormat(platform, "%s %9.3f %9.3f %9.3f\n\n", "", w.results[3].rate, w.results[2].rate,
        w.results[6].rate);
}

} // namespace

// The result is Dhrystone's alone: 0 when rated, 1 when the run was too short. Whetstone runs in
// either case.
int TpctBenchRunWith(
    GpsHalConfig* platform, long dhrystoneLoops, double whetstoneSeconds, double calibrateSeconds)
{
    int result = RunDhrystone(platform, dhrystoneLoops);
    RunWhetstone(platform, whetstoneSeconds, calibrateSeconds);
    return result;
}

// Blocks the caller for the whole benchmark, with Whetstone alone aiming at 100 s after
// calibration. The result code is dropped, so a short Dhrystone run shows only in the log.
void TpctBenchRun(GpsHalConfig* platform) { TpctBenchRunWith(platform, 10000000L, 100.0, 2.0); }
