// The text device over the resident BBS service.
#include "bbs/driver/service_driver.h"

namespace bbs::driver {

using namespace platform;

bool ServicePresent;
FarPointer ServiceQueryResult;
TextFileRecord ServiceInput;
TextFileRecord ServiceOutput;

namespace {

// One block for every call: registers a call does not set go to the service as
// the previous call left them.
RegisterBlock ServiceRegisters;
FarPointer SavedVector;
ExitLink SavedExitLink;

}  // namespace

FarPointer QueryService() {
    if (!ServicePresent) return FarPointer{0, 0};
    ServiceRegisters.AX = ServiceQuery;
    ServiceRegisters.CX = 0x0000;
    SoftwareInterrupt(ServiceInterrupt, ServiceRegisters);
    if (ServiceRegisters.CX != ServiceSignature) return FarPointer{0, 0};
    return FarPointer{ServiceRegisters.AX, ServiceRegisters.BX};
}

char ReadServiceChar() {
    ServiceRegisters.AX = ServiceReadChar;
    SoftwareInterrupt(ServiceInterrupt, ServiceRegisters);
    return static_cast<char>(LowByte(ServiceRegisters.BX));
}

void WriteServiceChar(char c) {
    ServiceRegisters.AX = ServiceWriteChar;
    ServiceRegisters.BX = static_cast<uint8_t>(c);
    SoftwareInterrupt(ServiceInterrupt, ServiceRegisters);
}

void PrepareServiceText(TextFileRecord& file) {
    file.Mode = TextModeClosed;
    // One character at a time: the service takes and gives nothing larger, and
    // a character written must reach it before the next statement runs.
    file.BufferSize = 1;
    file.BufferAddress = file.Buffer;
    file.OpenFunction = ServiceTextOpen;
    file.Name[0] = '\0';
}

uint16_t ServiceTextOpen(TextFileRecord& file) {
    file.InOutFunction = file.Mode == TextModeInput ? ServiceTextInput : ServiceTextOutput;
    file.FlushFunction = ServiceTextFlush;
    file.CloseFunction = ServiceTextClose;
    return ErrNone;
}

uint16_t ServiceTextInput(TextFileRecord& file) {
    file.BufferAddress[0] = ReadServiceChar();
    file.End = 1;
    file.Position = 0;
    return ErrNone;
}

uint16_t ServiceTextOutput(TextFileRecord& file) {
    if (file.Position == 1) WriteServiceChar(file.BufferAddress[0]);
    file.Position = 0;
    return ErrNone;
}

uint16_t ServiceTextFlush(TextFileRecord&) { return ErrNone; }

uint16_t ServiceTextClose(TextFileRecord& file) {
    file.Mode = TextModeClosed;
    return ErrNone;
}

void InitServiceDriver() {
    SavedVector = InterruptVector(ServiceMarkerVector);
    ServicePresent = SavedVector.segment == 0x0000 && SavedVector.offset == ServiceSignature;
    ServiceQueryResult = QueryService();
    PrepareServiceText(ServiceInput);
    PrepareServiceText(ServiceOutput);
    OpenTextForReading(ServiceInput);
    CheckLastError();
    OpenTextForWriting(ServiceOutput);
    CheckLastError();
    ChainExitProcedure(SavedExitLink, ServiceDriverExit);
}

void ServiceDriverExit() { ResumeExitChain(SavedExitLink); }

}  // namespace bbs::driver
