// Position engine instance: builds its parts in order, routes requests and assistance to the
// request state machine, reads and writes the stored data, takes measurement sets and chip
// events from the measurement engine, and keeps the death cause and the power-mode byte.
#include "TpPosEng.h"

#include <cmath>

#include "TpExtSensorData.h"
#include "TpEngineRecords.h"

#include <cstdlib>
#include <new>

#include "TpHsmEventPump.h"
#include "TpLog.h"
#include "TpMarloCtrl.h"
#include "TpMeAidRecords.h"
#include "TpMeLinkStats.h"
#include "TpMeasEng.h"
#include "TpMem.h"
#include "TpPeCallbacks.h"
#include "TpPeRqHdlrFactTest.h"
#include "TpSettings.h"
#include "TpUtlSlogCodec.h"

// A new member that pushes the class past the size of its pool element stops the build here, so
// the overrun cannot reach run time. Grow TP_MEM_SIZE_INSTANCE together with the class.
static_assert(sizeof(TpPosEng) <= TP_MEM_SIZE_INSTANCE, "instance must fit its pool element");

namespace {
TpMeasEng* CreateChipCtrl(TpHsmEventPump* pump, TpMePeLink* engine, uint8_t option, uint32_t psf)
{
    return TpMarloCtrl::Create(pump, engine, 0, 0, option, psf);
}
void DestroyChipCtrl() { TpMarloCtrl::Destroy(nullptr); }
const TpMeasEngMaker kChipCtrlMaker = {CreateChipCtrl, DestroyChipCtrl};
// Null selects the chip control above. The constructor resolves the choice once, so a maker set
// later affects engines built afterwards, while an existing engine goes on with the one it started
// with.
const TpMeasEngMaker* gMaker = nullptr;
const TpMeasEngMaker* CurrentMaker() { return gMaker != nullptr ? gMaker : &kChipCtrlMaker; }

// Null leaves an engine without navigation parts: the constructor then skips SetLinks, and the
// methods that forward to navParts_ drop what they are given.
const TpNavMaker* gNavMaker = nullptr;

constexpr int kInfo = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_INFO);
constexpr int kDebug = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_DEBUG);
} // namespace

// The links, posMgr and chip parts are left at their defaults here and are filled in by SetLinks
// before it rebuilds the machine. The addresses handed over belong to members of the engine, so
// the machine has to end before those members do, which Shutdown sees to.
TpReqSmParts TpPosEng::MakeReqSmParts(TpPosEng* self)
{
    TpReqSmParts parts;
    parts.posEng = self;
    parts.settings = self->settings_;
    parts.timeMgr = &self->timeMgr_;
    parts.msmt = &self->msmtMgr_;
    parts.callbacks = self->callbacks_;
    parts.engineFix = &self->engineFix_;
    parts.pump = self->pump_;
    parts.nvMem = &self->nvMem_;
    return parts;
}

// Called from the constructor's initializer list while nvMem_ itself is being built. It reads
// settings_ and callbacks_, so both must be declared ahead of nvMem_ in the class: declaration
// order, not the order of the list, decides what is initialized by then.
TpNvMemParts TpPosEng::MakeNvMemParts(TpPosEng* self)
{
    TpNvMemParts parts;
    parts.time = &self->timeMgr_;
    parts.msmt = &self->msmtMgr_;
    parts.source = self;
    parts.output = self->callbacks_;
    parts.settings = self->settings_;
    return parts;
}

TpPosEng::TpPosEng(TpEngine* api, TpSettings* settings, TpHsmEventPump* pump,
    TpPeCallbacks* callbacks, uint8_t option)
    : api_(api),
      settings_(settings),
      pump_(pump),
      callbacks_(callbacks),
      timeMgr_(this, settings != nullptr ? settings->GetPsf() : 0),
      msmtMgr_(&timeMgr_, &oscModel_),
      nvMem_(MakeNvMemParts(this)),
      cntin_(kDebug, pump, &cntinLinks_, callbacks)
{
    // Constructed in place inside the instance, so it must be ended by an explicit destructor
    // call, as SetLinks and Shutdown do, and not by delete.
    reqSm_ = new (reqSmStorage_) TpReqSm(MakeReqSmParts(this));
    // Kept so that Shutdown destroys the chip through the same maker that created it, even when
    // TpPosEngSetMeasEngMaker has changed the global in between.
    meMaker_ = CurrentMaker();
    chipCtrl_ = meMaker_->create(pump, this, option, settings != nullptr ? settings->GetPsf() : 0);
    // A failed creation does not undo the construction. The engine lives on without a chip, which
    // is why the state machine tests its chip pointer ahead of its chip calls.
    if (chipCtrl_ == nullptr) {
        TP_LOG(TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_ERR), "Couldn't allocate memory for the PE\n");
    } else {
        reqSm_->SetChipCtrl(chipCtrl_);
        TP_LOG(119, "Created TpPosEng\n");
    }
    // The links, the position manager and the record owners come back through the three out
    // pointers, so they exist only after create has run. The state machine was built before that,
    // and SetLinks therefore has to build it again.
    navMaker_ = gNavMaker;
    if (navMaker_ != nullptr) {
        TpReqSmLinks* links = nullptr;
        TpPeManager* posMgr = nullptr;
        TpNvMemOwners* owners = nullptr;
        navParts_ = navMaker_->create(this, &links, &posMgr, &owners);
        if (navParts_ != nullptr)
            SetLinks(links, posMgr, owners);
    }
}

TpPosEng::~TpPosEng() { Shutdown(); }

// Replaces the state machine and the stored-data object by ending each one and constructing it
// anew in the same storage. A machine that holds a pending or active request is left as it is,
// since its destructor would end those requests; the stored-data object is rebuilt in either case.
void TpPosEng::SetLinks(TpReqSmLinks* links, TpPeManager* posMgr, TpNvMemOwners* owners)
{
    if (reqSm_ == nullptr)
        return;
    // The parts are fixed at construction; rebuild the machine around the new links only while
    // it holds nothing.
    TpReqSmParts parts = MakeReqSmParts(this);
    parts.links = links;
    parts.posMgr = posMgr;
    parts.chip = chipCtrl_;
    if (reqSm_->CountRequests() == 0) {
        reqSm_->~TpReqSm();
        reqSm_ = new (reqSmStorage_) TpReqSm(parts);
    }
    TpNvMemParts nvParts = MakeNvMemParts(this);
    nvParts.owners = owners;
    // The state machine holds the address of nvMem_. It stays valid because the new object is
    // constructed in exactly the same place.
    nvMem_.~TpNvMem();
    new (&nvMem_) TpNvMem(nvParts);
}

// Takes over the request. The machine either keeps it or reports, releases and frees it; without a
// machine the same three steps happen here with a refusal. The caller must not use the pointer
// afterwards, because it may already be freed by the time this returns.
void TpPosEng::StartRequest(TpRequest* request)
{
    if (request == nullptr)
        return;
    if (TpLog::IsEnabled(kInfo)) {
        TpLog::Printf(kInfo, "StartRequest ");
        request->Print(TP_LOG_INFO);
        TpLog::Printf(kInfo, "\n");
    }
    if (reqSm_ == nullptr) {
        request->ReportStatus(TP_REQ_STATUS_REFUSED);
        request->ReportRelease();
        TpRequest::Free(request);
        return;
    }
    reqSm_->StartRequest(request);
}

void TpPosEng::StopRequest(TpRequest* request)
{
    if (request != nullptr && reqSm_ != nullptr)
        reqSm_->StopRequest(request);
}

void TpPosEng::StopAll(bool immediate)
{
    TP_LOG(kInfo, "TP_REQ StopAllRequests\n");
    if (reqSm_ != nullptr)
        reqSm_->StopAllRequests(immediate);
    // An immediate stop writes the stored data right away. Otherwise the write is left to the
    // state machine, which does it when it enters standby.
    if (immediate)
        WriteNvMem();
}

// May run more than once, as the destructor calls it too: each part is set to null after it has
// ended. The machine goes first because its destructor terminates the active requests, whose
// handlers work with the other parts.
void TpPosEng::Shutdown()
{
    if (reqSm_ != nullptr) {
        reqSm_->~TpReqSm();
        reqSm_ = nullptr;
    }
    if (chipCtrl_ != nullptr) {
        meMaker_->destroy();
        chipCtrl_ = nullptr;
    }
    // The request state machine that used the navigation parts is gone: end them.
    if (navParts_ != nullptr) {
        navMaker_->destroy(navParts_);
        navParts_ = nullptr;
    }
}

// The first cause wins. Later calls are logged but change nothing, so the event that began a chain
// of failures stays on record instead of its last consequence.
void TpPosEng::SetDeathCause(int32_t cause)
{
    TP_LOG(kInfo, "SetDeathCause(%d)\n", static_cast<int>(cause));
    if (deathCause_ == TP_DEATH_NONE)
        deathCause_ = cause;
}

void TpPosEng::SetFlightMode(bool on, bool atLoad)
{
    flightMode_ = on;
    if (!TpUtlSlogCodec::IsWanted(nullptr))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(46, 1);
    record.PutU8(1);
    // Bit 0 is the mode and bit 1 tells that it was set at load: switching on at load gives 3,
    // switching off later gives 0.
    record.PutU8(static_cast<uint8_t>((on ? 1 : 0) + (atLoad ? 2 : 0)));
    record.WriteRecord(nullptr);
}

void TpPosEng::SetPpsSettings(bool enable, int32_t cableDelay, uint32_t secondValue)
{
    if (reqSm_ != nullptr)
        reqSm_->SetPpsSettings(enable, cableDelay, secondValue);
}

void TpPosEng::SetPpsPlatformTime(const TpPpsTimeStamp& stamp)
{
    if (reqSm_ != nullptr)
        reqSm_->SetPpsPlatformTime(stamp);
}

void TpPosEng::SetPowerSave(bool on)
{
    if (reqSm_ != nullptr)
        reqSm_->SetPowerSave(on);
}

// ---- assistance ---------------------------------------------------------------------------

// The state machine latches every aid it is handed and answers 1; its answer adds nothing here.
void TpPosEng::SetAsstTime(const TpAsstTime* time, uint32_t accuracyMs)
{
    // Runs before the null test, here and in the other assistance setters, so a call that brings
    // no data is noted as well.
    NoteAsst();
    if (time == nullptr)
        return;
    lastTimeAid_.week = time->week;
    lastTimeAid_.towMs = time->towMs;
    // The accuracy travels twice, in microseconds inside the time and in milliseconds beside it:
    // 2000 ms is stored as 2000000 us.
    lastTimeAid_.uncertaintyUs = accuracyMs * 1000u;
    if (reqSm_ != nullptr)
        (void)reqSm_->SetAsstTime(lastTimeAid_, accuracyMs);
}

void TpPosEng::SetAsstLatchedTime(const TpGpsTime* time, uint32_t accuracyMs)
{
    NoteAsst();
    if (time == nullptr)
        return;
    lastTimeAid_ = *time;
    if (reqSm_ != nullptr)
        (void)reqSm_->SetAsstTime(*time, accuracyMs);
}

// Turns the calendar time into GPS time and goes on through SetAsstLatchedTime, which notes the
// assistance itself. The two branches that do not get there call NoteAsst on their own, so each
// path notes it once. A time that cannot be converted is dropped.
void TpPosEng::SetAsstUtcTime(const TpCalendarTime* time, uint32_t accuracyMs)
{
    if (time == nullptr) {
        NoteAsst();
        return;
    }
    TpGpsTime gps;
    if (TpCalendarToGpsTime(*time, 0, &gps)) {
        gps.uncertaintyUs = accuracyMs * 1000u;
        SetAsstLatchedTime(&gps, accuracyMs);
    } else {
        NoteAsst();
    }
}

// The horizontal uncertainty decides first, with its limit included: such a position is counted
// and handed to the machine. When both uncertainties are above their limits nothing is kept, and
// an altitude aid from an earlier call stays in force.
void TpPosEng::SetAsstPos(const TpAsstPos* position, uint32_t ageS)
{
    NoteAsst();
    if (position == nullptr)
        return;
    if (position->horizontalUnc <= kMaxAsstPosUnc) {
        ++asstPosCount_;
        if (reqSm_ != nullptr)
            (void)reqSm_->SetAsstPos(*position, ageS);
    } else if (position->verticalUnc <= kMaxAltAidUnc) {
        // Too vague horizontally, but its altitude is still worth keeping as an aid.
        altAid_ = position->altitude;
        altAidUnc_ = position->verticalUnc;
        altAidValid_ = true;
    }
}

void TpPosEng::SetAsstEph(const TpAsstEph* eph)
{
    NoteAsst();
    // A first word of 4 means satellite 5. A number outside 1 to 95 is passed on as satellite 0,
    // and the ephemeris itself still goes through.
    if (eph != nullptr && reqSm_ != nullptr) {
        // The first word holds the satellite number minus one.
        const int32_t sv = eph->words[0] + 1;
        (void)reqSm_->SetAsstEph(*eph, static_cast<uint16_t>(sv >= 1 && sv <= 95 ? sv : 0));
    }
}

void TpPosEng::SetAsstAlm(const TpAsstAlm* alm)
{
    NoteAsst();
    if (alm != nullptr && reqSm_ != nullptr)
        (void)reqSm_->SetAsstAlm(*alm, alm->satellite);
}

void TpPosEng::SetAsstIono(const TpAsstIono* iono)
{
    NoteAsst();
    if (iono != nullptr && reqSm_ != nullptr)
        (void)reqSm_->SetAsstIono(*iono);
}

void TpPosEng::SetAsstUtc(const TpAsstUtc* utc)
{
    NoteAsst();
    if (utc != nullptr && reqSm_ != nullptr)
        (void)reqSm_->SetAsstUtc(*utc);
}

void TpPosEng::SetAsstAcq(const TpAsstAcq* acq)
{
    NoteAsst();
    if (acq != nullptr && reqSm_ != nullptr)
        (void)reqSm_->SetAsstAcq(*acq);
}

// Goes straight to the navigation parts and not through the state machine, so unlike the other
// aids it is not held until a session can take it. Without those parts it is lost.
void TpPosEng::SetRealTimeIntegrity(const TpAsstRti* rti)
{
    NoteAsst();
    if (rti != nullptr && navMaker_ != nullptr && navMaker_->integrity != nullptr
        && navParts_ != nullptr)
        navMaker_->integrity(navParts_, *rti);
}

void TpPosEng::RefFreqStatus(const TpRefFreqStatus* status)
{
    if (status == nullptr || reqSm_ == nullptr)
        return;
    // Kind 5 must leave before the CNTIN manager sees it as an answer. The other kinds all go to
    // that manager, and kind 4 also becomes a reference-clock aid of the state machine.
    if (status->kind == 5)
        return; // a reference-clock uncertainty change: not a CNTIN answer
    cntin_.OnResponse(*status);
    if (status->kind == 4)
        reqSm_->SetRefClock(status->offsetPpb, status->uncertaintyPpb, status->value);
}

// The settings give the tolerance as a fraction, and the factor 1e9 turns it into parts per
// billion: 5e-8 becomes 50. The period is not used.
void TpPosEng::SetCntinResult(int status, double offset, double /*period*/)
{
    // The count is as good as the reference it was taken against: the frequency plan's CNTIN
    // tolerance.
    const double uncertaintyPpb = settings_ != nullptr ? settings_->GetRefTolerance() * 1e9 : 0.0;
    cntin_.SetCntinMeas(status, offset, uncertaintyPpb);
}

void TpPosEng::SetSyncinEvent(int status, double timeMs)
{
    if (reqSm_ != nullptr)
        reqSm_->SetSyncinEvent(status, timeMs);
}

void TpPosEng::SetFixStatus(const TpPe_FixStatus* fix)
{
    if (reqSm_ != nullptr)
        (void)reqSm_->SetFixStatus(fix, 1); // 0 only for a null fix, which it then ignores
}

void TpPosEng::SetSensorData(const TpSensorBatch* batch)
{
    if (batch == nullptr || batch->records == nullptr || navMaker_ == nullptr
        || navMaker_->sensor == nullptr || navParts_ == nullptr)
        return;
    for (uint16_t i = 0; i < batch->count; ++i)
        navMaker_->sensor(navParts_, batch->records[i]);
}

// ---- stored data --------------------------------------------------------------------------

void TpPosEng::ReadNv(TpNvMem* image)
{
    // MakeNvMemParts names the engine as the source of the stored-data object, and this is the
    // path from there to the platform. Without callbacks the image stays as it was handed in.
    if (callbacks_ != nullptr)
        callbacks_->ReadNv(image);
}

void TpPosEng::WriteNvMem()
{
    ++nvWrites_;
    nvMem_.Write();
}

bool TpPosEng::ReadNvram()
{
    TP_LOG(kInfo, " Start reading NVRAM ...\n");
    const bool valid = nvMem_.Read();
    TP_LOG(kInfo, " NVRAM reading complete.\n");
    if (reqSm_ != nullptr)
        reqSm_->StatusRec().SetStoResult(valid);
    return valid;
}

// Returns the number of bytes fed, or 0 when the time is unknown, a read is already running, no
// reader could be had or the reader did not succeed. The time is a precondition because the reader
// is opened with the current GPS second. pqyReadInProgress_ turns away a nested call made while
// the platform is feeding the reader.
uint32_t TpPosEng::ReadPqyFile()
{
    ++pqyReads_;
    if (!timeMgr_.IsTimeKnown() || pqyReadInProgress_ != 0)
        return 0;
    pqyReadInProgress_ = 1;
    TP_LOG(kInfo, " Start reading PQY ...\n");
    TpGpsTime gps;
    (void)timeMgr_.LmsToGpsTime(timeMgr_.GetCurrentLms(), &gps, true);
    srand48(static_cast<long>(gps.towMs));
    // Whole seconds since the start of GPS time: week 2000 and 5000 ms into the week give 2000 *
    // 604800 + 5 = 1209600005.
    const uint32_t nowS = static_cast<uint32_t>(gps.week) * 604800u + gps.towMs / 1000u;
    TpPePqySink* reader = navMaker_ != nullptr && navMaker_->pqyBegin != nullptr
            && navMaker_->pqyEnd != nullptr && navParts_ != nullptr
        ? navMaker_->pqyBegin(navParts_, nowS)
        : nullptr;
    if (reader != nullptr && callbacks_ != nullptr)
        callbacks_->ReadPqy(reader, 0);
    // Both values are taken while the reader is still open, since pqyEnd below takes it back and
    // it must not be asked afterwards.
    const int status = reader != nullptr ? reader->Succeeded() : 0;
    const uint32_t count = reader != nullptr ? reader->BytesFed() : 0;
    TP_LOG(kInfo, " PQY reading complete %d.%lu\n", status, static_cast<unsigned long>(count));
    pqyReadInProgress_ = 0;
    // Ending the reader applies the file when its digest matched.
    if (reader != nullptr)
        navMaker_->pqyEnd(navParts_, reader);
    if (reqSm_ != nullptr)
        reqSm_->StatusRec().SetPqyResult(status != 0 && count != 0);
    return status != 0 ? count : 0;
}

// Returns 0 only when the time is unknown. The answer 1 means that the reading step was gone
// through, even if the data was marked corrupt or there are no callbacks to read with.
uint32_t TpPosEng::ReadCbeeFile()
{
    if (!timeMgr_.IsTimeKnown()) {
        TP_LOG(kInfo, " CBEE file not read at LMS:%lu because TimeMgr not valid\n",
            static_cast<unsigned long>(timeMgr_.GetCurrentLms()));
        return 0;
    }
    TpGpsTime gps;
    (void)timeMgr_.LmsToGpsTime(timeMgr_.GetCurrentLms(), &gps, true);
    TP_LOG(kInfo, " Start reading CBEE file at LMS:%lu GPS:%d %d(ms)\n",
        static_cast<unsigned long>(timeMgr_.GetCurrentLms()), static_cast<int>(gps.week),
        static_cast<int>(gps.towMs));
    srand48(static_cast<long>(gps.towMs));
    // The extended-ephemeris source builds nothing from the file's records (it has nothing to
    // flush either): the sink keeps only the platform's corrupt mark.
    class CbeeSink final : public TpPeEeSink {
    public:
        void Feed(const char*, uint32_t, uint32_t* resumeOffset) override
        {
            if (resumeOffset != nullptr)
                *resumeOffset = 0;
        }
        void SetCorrupt(bool corrupt) override { corrupt_ = corrupt; }
        bool corrupt_ = false;
    };
    CbeeSink sink;
    if (callbacks_ != nullptr)
        (void)callbacks_->ReadEe(1, &sink);
    if (sink.corrupt_)
        TP_LOG(
            4, "Corrupt CBEE data found.  Invalidating all data read in before the corruption.\n");
    TP_LOG(kInfo, " CBEE file reading complete.\n");
    return 1;
}

// The NVRAM does not depend on a known time, while the two files after it return at once until
// there is one. For that reason ReadStoredDataWhenDue runs the whole sequence again when the time
// becomes known.
void TpPosEng::ReadStoredData()
{
    // An empty or broken store means a cold start; Read has cleared it.
    (void)ReadNvram();
    ReadPqyFile();
    ReadCbeeFile();
}

// ---- measurement engine -------------------------------------------------------------------

uint8_t TpPosEng::PowerModeOf(const TpMeas& meas)
{
    // Four independent bits make up the byte. A set with satellites and with run and measurement
    // counts, but no sleep count, gives 1 + 4 + 8 = 13; an empty set without counts gives 0.
    const bool any = meas.Count() > 0;
    return static_cast<uint8_t>((any ? 1 : 0) | (meas.Header(TP_MEAS_HDR_SLEEP) != 0 ? 2 : 0)
        | (meas.Header(TP_MEAS_HDR_RUN) != 0 ? 4 : 0)
        | (meas.Header(TP_MEAS_HDR_MEAS) != 0 ? 8 : 0));
}

// Runs one measurement set through the engine. The copy, the chip time, the leap seconds and the
// Dopplers come before the state machine is told, because its cycle works with all of them. The
// machine gets a pointer to the member copy, so the caller's set may go away afterwards.
void TpPosEng::SetSIGMeasuement(const TpMeas& meas)
{
    TP_LOG(71, "TpPosEng::SetSIGMeasuement(TpMeas *pMeMeas)\n");
    for (int i = 0; i < TpMeas::kMaxSv && meas.sv[i].svId != TP_MEAS_SV_END; ++i)
        TP_LOG(71, "SATMEAS: <%02d[%f %f]>\n", static_cast<int>(meas.sv[i].svId),
            meas.sv[i].dop * 1e9, meas.sv[i].dopErr * 1e9);
    const int16_t sleepCount = meas.Header(TP_MEAS_HDR_SLEEP);
    const int16_t runCount = meas.Header(TP_MEAS_HDR_RUN);
    const int16_t measCount = meas.Header(TP_MEAS_HDR_MEAS);
    powerMode_ = PowerModeOf(meas);
    TP_LOG(kDebug, "PMM::pe PmmCheck %u sleep %hd run %hd meas %hd pwr %0.2f\n", powerMode_,
        static_cast<short>(sleepCount), static_cast<short>(runCount), static_cast<short>(measCount),
        0.0);
    lastMeas_ = meas;
    for (int i = 0; i < TpMeas::kMaxSv && meas.sv[i].svId != TP_MEAS_SV_END; ++i) {
        const TpMeasSv& sv = meas.sv[i];
        // Learns how far the two millisecond counts of a GPS satellite lie apart, for SetGpsBits
        // to use. Counts of 5000 and 4200 give 800, and bits stamped 4300 then go out as 5100. A
        // set without a usable second count leaves the last known offset in place.
        if (sv.svId >= 1 && sv.svId <= 32 && sv.flags.IsSet(TP_MEAS_EP) && sv.epochCount2 != 0) {
            bitEpochOffset_[sv.svId] = sv.epochCount - sv.epochCount2;
            bitEpochKnown_[sv.svId] = true;
        }
    }
    timeMgr_.SetCurrentAsicLms(meas.timeLms);
    // The leap seconds from the signals while no UTC model gives them: GPS and GLONASS times
    // decoded from the measurements (the UTC page comes once in 12.5 minutes).
    timeMgr_.UpdateLeapSecFromSigMeas();
    if (navMaker_ != nullptr && navMaker_->measRefs != nullptr && navParts_ != nullptr)
        navMaker_->measRefs(navParts_, lastMeas_);
    const uint8_t code = meas.Constellation();
    // Codes 1 to 9 stand for themselves, 10 stands for 32, and the rest, 0 included, fall back to
    // 1.
    const uint32_t count = code == 10 ? 32 : (code >= 1 && code <= 9 ? code : 1);
    msmtMgr_.CurrentDoppler(lastMeas_, count);
    // A set with code 0 still updates the time and the Dopplers above but starts no cycle in the
    // state machine.
    if (code != 0 && reqSm_ != nullptr) {
        reqSm_->SetCurrentMeas(&lastMeas_);
        reqSm_->OnNewMeas(code);
    }
    // Waits until the machine has finished its cycle. The flag is cleared before the read, so a
    // request raised during the read is kept for the next occasion.
    if (storedDataReadRequest_ != 0) {
        storedDataReadRequest_ = 0;
        ReadStoredData();
    }
}

// Changes the point of view: errors the chip reports are about what it received, which makes them
// transmit errors on this side. What this side found wrong itself counts as receive errors.
void TpPosEng::SetMeStatus(const TpMeLinkReport& report)
{
    TpPeFixLinkStats stats;
    stats.rxMalformed = report.malformed;
    stats.txPackets = report.framesSent;
    stats.rxPackets = report.framesReceived;
    stats.txCrcErrors = report.chipErrorReports;
    stats.rxCrcErrors = report.rxCrcErrors;
    stats.txSeqErrors = report.chipSeqErrors;
    stats.rxSeqErrors = report.rxSeqErrors;
    stats.txBytes = report.bytesSent;
    stats.rxBytes = report.bytesReceived;
    engineFix_.linkStats = stats;
    if (reqSm_ != nullptr)
        reqSm_->SetLinkStats(stats);
}

void TpPosEng::SetSubframe(const TpMeGpsSubframeBlock& block)
{
    TpPeSubFrame frame;
    frame.svId = block.svId;
    frame.subFrame = block.subframe;
    frame.lms = timeMgr_.GetCurrentLms();
    for (int i = 0; i < 5; ++i)
        frame.words[i] = block.words[i];
    TakeNavFrame(frame, &block);
}

void TpPosEng::SetCwTestResult(
    int valid, int flag, double level, double frequency, double third, int gps)
{
    // The frequency is relative to the carrier and is scaled only for the log, by 1575.42 MHz for
    // GPS or 1602 MHz for GLONASS: 1e-6 prints as 1575.42 Hz on GPS. The packed result below keeps
    // the relative value.
    TP_LOG(11, "CW test result: %d %d %.2f dBm %.4f Hz rel %g %d\n", valid, flag, level,
        frequency * (gps != 0 ? 1575.42e6 : 1602e6), third, gps);
    if (reqSm_ == nullptr)
        return;
    TpPeCwResult cw;
    cw.valid = valid;
    cw.kind = flag;
    cw.level = level;
    cw.freqOffset = frequency;
    cw.freqRate = third;
    cw.gps = gps;
    int32_t values[TpPeCwResult::kValues];
    cw.Pack(values);
    reqSm_->SetFactoryTestResult(values, TpPeCwResult::kValues);
}

void TpPosEng::SetGpsBits(const TpMeGpsBitsBlock& block)
{
    if (reqSm_ != nullptr && reqSm_->IsFactoryTestActive())
        return;
    if (navMaker_ == nullptr || navMaker_->bits == nullptr || navParts_ == nullptr)
        return;
    // The chip stamps the bits on its second millisecond count; the time-of-week recovery ties
    // them to the reference milliseconds through the channel epoch counts of the measurements.
    // Bits of a satellite whose measurements have not told the two apart go as stamped.
    TpMeGpsBitsBlock onEpochs = block;
    if (block.svId >= 1 && block.svId <= 32 && bitEpochKnown_[block.svId])
        onEpochs.firstBitMs = block.firstBitMs + bitEpochOffset_[block.svId];
    navMaker_->bits(navParts_, onEpochs);
}

void TpPosEng::SetSbasMessage(const TpMeSbasBlock& block)
{
    if (reqSm_ != nullptr && reqSm_->IsFactoryTestActive())
        return;
    if (navMaker_ != nullptr && navMaker_->sbas != nullptr && navParts_ != nullptr)
        navMaker_->sbas(navParts_, block, timeMgr_.GetCurrentLms());
}

void TpPosEng::SetGlonassString(const TpMeGlonassStringBlock& block)
{
    // Sampled before the string is processed, so that ReadStoredDataWhenDue can tell whether this
    // very string made the time known.
    const bool before = timeMgr_.IsTimeKnown();
    TP_LOG(111, "Glonass string SvId:%d FCN:%d  Num:%d\n", block.svId, block.frequency,
        static_cast<int>((block.bits[0] >> 27) & 0xFu));
    TpPeGlnTimeMgr::String s;
    s.svId = block.svId;
    s.fcn = block.frequency;
    // The string number occupies bits 27 to 30 of the first word and so lies between 0 and 15.
    s.number = static_cast<uint8_t>((block.bits[0] >> 27) & 0xFu);
    s.tagMs = block.timeOfDay;
    s.counter = block.refCount;
    for (int i = 0; i < 3; ++i)
        s.words[i] = block.bits[i];
    // The time strings: 1..5 and the leap-second notice of string 14.
    if ((s.number >= 1 && s.number <= 5) || s.number == 14)
        glnTimeMgr_.SetString(s);
    if (navMaker_ != nullptr && navMaker_->glonass != nullptr && navParts_ != nullptr)
        navMaker_->glonass(navParts_, block);
    ReadStoredDataWhenDue(before);
}

// Reads on an open request or on the step from unknown to known time. A caller has to sample the
// earlier state itself, before it feeds in the data that may change it.
void TpPosEng::ReadStoredDataWhenDue(bool timeKnownBefore)
{
    if (storedDataReadRequest_ != 0 || (!timeKnownBefore && timeMgr_.IsTimeKnown())) {
        storedDataReadRequest_ = 0;
        ReadStoredData();
    }
}

// During a factory test the frame reaches neither the time manager nor the navigation parts, yet
// the request handlers still get it through SetFrameData. A frame without its block skips just the
// navigation parts.
void TpPosEng::TakeNavFrame(const TpPeSubFrame& frame, const TpMeGpsSubframeBlock* block)
{
    const bool before = timeMgr_.IsTimeKnown();
    if (reqSm_ != nullptr && !reqSm_->IsFactoryTestActive()) {
        timeMgr_.SetDataSubFrmMeas(frame);
        if (block != nullptr && navMaker_ != nullptr && navMaker_->subframe != nullptr
            && navParts_ != nullptr)
            navMaker_->subframe(navParts_, *block);
    }
    if (reqSm_ != nullptr)
        reqSm_->SetFrameData(frame);
    ReadStoredDataWhenDue(before);
}

void TpPosEng::AsicStarted(uint32_t lms, uint32_t rtcLow, uint16_t rtcHigh, uint16_t unitId,
    int32_t flag, double value1, double value2, int32_t value3)
{
    TP_LOG(kInfo, "TpPosEng::AsicStarted(%lu, %lu, %u, %u, %d, %f, %f, %d)\n",
        static_cast<unsigned long>(lms), static_cast<unsigned long>(rtcLow), rtcHigh, unitId,
        static_cast<int>(flag), value1, value2, static_cast<int>(value3));
    timeMgr_.SetMeStartupTimeInfo(lms, rtcLow, rtcHigh, flag != 0);
    // Until the first measurement set the chip's count is the one it gave at its start: time
    // given now is tied to it, not to an unknown count.
    if (timeMgr_.GetCurrentLms() == TpPeTimeManager::kUnknown)
        timeMgr_.SetCurrentAsicLms(lms);
    // The chip's start time is already with the time manager here, and the machine hears of the
    // start only afterwards. The session it then opens can thus begin with the stored data in
    // place.
    ReadStoredData();
    if (reqSm_ != nullptr)
        reqSm_->OnMeIsOn();
}

void TpPosEng::AsicStopped()
{
    TP_LOG(kInfo, "TpPosEng::AsicStopped()\n");
    if (reqSm_ != nullptr)
        reqSm_->OnMeIsOff();
}

// reach-kept: test hook: the tests put their inert chip in place of the chip control
void TpPosEngSetMeasEngMaker(const TpMeasEngMaker* maker) { gMaker = maker; }

void TpPosEngSetNavMaker(const TpNavMaker* maker) { gNavMaker = maker; }

void TpPosEng::WriteToChip(const uint8_t* bytes, uint16_t count)
{
    if (callbacks_ != nullptr)
        callbacks_->WriteToChip(bytes, count);
}

void TpPosEng::AsicTimeInit(uint32_t heartbeatWord, uint32_t msLow, uint16_t wraps,
    uint8_t nvramByte, uint8_t order, double counterS, double captureMs, uint8_t valid)
{
    AsicStarted(heartbeatWord, msLow, wraps, nvramByte, order, counterS, captureMs, valid);
}

// The two arrays run in parallel and end at a zero in either one. Both ends of a range belong to
// it, and ids from 96 up are cut off. First {1, 52} with last {32, 0} sets 1 to 32 and stops at
// the second pair.
void TpPosEng::SetSignalRanges(const uint8_t* first, const uint8_t* last)
{
    chipSatellites_.ClearAll();
    for (int i = 0; first[i] != 0 && last[i] != 0; ++i)
        for (uint32_t id = first[i]; id <= last[i] && id < 96; ++id)
            chipSatellites_.Set(id);
    // The systems the chip receives are the ones the engine searches and fixes with.
    if (settings_ != nullptr)
        settings_->FilterSatSet(chipSatellites_);
}

bool TpPosEng::GetUtcOffset(const TpGpsTime& gps, int32_t* seconds)
{
    if (navMaker_ == nullptr || navMaker_->utcOffset == nullptr || navParts_ == nullptr)
        return false;
    return navMaker_->utcOffset(navParts_, gps, seconds);
}

void TpPosEng::SetInitialDopplersValid(bool valid) { msmtMgr_.SetInitialDopplersValid(valid); }

uint8_t TpPosEng::GetMeasuredSvIds(uint16_t* ids, uint8_t max)
{
    uint8_t n = 0;
    for (uint16_t id = 1; id <= 70 && n < max; ++id)
        if (msmtMgr_.GetMeasuredSet().IsSet(id))
            ids[n++] = id;
    return n;
}

// False, with the output left untouched, when the id is outside 1 to 70, the satellite is not in
// the measured set or its measurement lacks TP_MEAS_STL.
bool TpPosEng::GetDecodedTime(uint16_t svId, double* seconds)
{
    if (svId < 1 || svId > 70 || !msmtMgr_.GetMeasuredSet().IsSet(svId))
        return false;
    const TpMeasSv* m = msmtMgr_.GetMeas(svId, false);
    if (m == nullptr || !m->flags.IsSet(TP_MEAS_STL))
        return false;
    // The measurement engine's time of week may run one week on (it counts from the week
    // before); the time manager takes times inside their week or day.
    const double span = svId >= 52 && svId <= 65 ? 86400.0 : 604800.0;
    *seconds = std::fmod(m->rstBias, span);
    // fmod keeps the sign of its first argument, so a negative result needs one more span: -10 s
    // in a GPS week becomes 604790 s.
    if (*seconds < 0.0)
        *seconds += span;
    return true;
}

void TpPosEng::SetChannelCounts(uint16_t full, uint16_t second)
{
    fullChannels_ = full;
    secondChannels_ = second;
}

// reach-kept: test hook: the tests' inert chip posts its chip events with it
void TpPosEng::PostChipEvent(bool started)
{
    if (reqSm_ != nullptr)
        TP_ASSERT(reqSm_->PostFifo(started ? ME2PE_ME_IS_ON : ME2PE_ME_IS_OFF));
}

void TpPosEng::OnCommBreakdown()
{
    SetDeathCause(TP_DEATH_COMM_BROKEN);
    if (reqSm_ != nullptr)
        reqSm_->OnCommBreakdown();
}

void TpPosEng::OnAsicMismatch()
{
    // Must come before the machine is told: its reaction to a breakdown reports
    // TP_DEATH_COMM_BROKEN, which is ignored because the first cause is already set.
    SetDeathCause(TP_DEATH_ASIC_MISMATCH);
    if (reqSm_ != nullptr)
        reqSm_->OnCommBreakdown();
}

void TpPosEng::EngineRunStart(uint32_t nowMs)
{
    if (reqSm_ != nullptr)
        reqSm_->StatusRec().EngineRunStart(nowMs);
}

void TpPosEng::EngineRunEnd(uint32_t nowMs)
{
    if (reqSm_ != nullptr)
        reqSm_->StatusRec().EngineRunEnd(nowMs);
}
