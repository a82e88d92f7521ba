// The device settings: set one by one or from a probe settings document, written back into the device's
// own settings document after every change; the endianness kept in step with the setting and the probe;
// the system variables bound to three of the settings.
#include "device/device.h"

#include "device/deviceevents.h"
#include "device/vantleapi.h"
#include "foundation/printf.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "foundation/xml.h"

#include <rapidxml/rapidxml_print.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

using VantleApi::VL;

namespace {

// The position in this table is the parameter id, so the order must match the DCP_ numbering:
// entry 14 is Param14 and entry 17 is Param17. A new integer parameter needs its entry at the same
// place, because a missing one would leave a null member pointer that Param() then follows.
I32 DEVICE_SETTINGS::*const kParamFields[DCP_NUM_INT_PARAMS] = {
    &DEVICE_SETTINGS::DeviceIndex,
    &DEVICE_SETTINGS::CoreIndex,
    &DEVICE_SETTINGS::USBSerialNo,
    &DEVICE_SETTINGS::UseSerialNo,
    &DEVICE_SETTINGS::HostInterface,
    &DEVICE_SETTINGS::TargetIF,
    &DEVICE_SETTINGS::Speed,
    &DEVICE_SETTINGS::UseMaxSpeed,
    &DEVICE_SETTINGS::UseAdaptive,
    &DEVICE_SETTINGS::Endian,
    &DEVICE_SETTINGS::FPU,
    &DEVICE_SETTINGS::DRPre,
    &DEVICE_SETTINGS::IRPre,
    &DEVICE_SETTINGS::MultipleTargets,
    &DEVICE_SETTINGS::Param14,
    &DEVICE_SETTINGS::BreakAtSymbolAddr,
    &DEVICE_SETTINGS::MBXCtrlBlockAddr,
    &DEVICE_SETTINGS::Param17,
};

// The system variables of interface speed and scan chain position and length show and set the device's
// settings directly.
class CDeviceSysVars : public CSysVarDevice
{
public:
    U32 GetConfigParam(PARAM param) override
    {
        return static_cast<U32>(CDevice::Instance()->GetSettings().Param(Id(param)));
    }
    void SetConfigParam(PARAM param, U32 value) override
    {
        CDevice* dev = CDevice::Instance();
        // Changes one field in a copy and hands the whole structure back, so the other settings go
        // through SetSettings with the values just read.
        DEVICE_SETTINGS s = dev->GetSettings();
        s.Param(Id(param)) = static_cast<I32>(value);
        dev->SetSettings(s);
    }

private:
    static int Id(PARAM param)
    {
        // Any PARAM other than speed and DR position ends up as DCP_IR_PRE, so a fourth bound
        // variable needs its own case here.
        return param == PARAM_TIF_SPEED ? DCP_TIF_SPEED : param == PARAM_DR_PRE ? DCP_DR_PRE : DCP_IR_PRE;
    }
};

CSysVarDevice* GetSysVarDevice()
{
    // Built on the first call, so the binding exists whenever the getter is used, even during
    // static initialization of other files.
    static CDeviceSysVars binding;
    return &binding;
}

// The comma expression exists for its side effect: the getter is registered during static
// initialization, and the constant itself just becomes true.
const bool g_SysVarsBound = (SysVars::SetDeviceGetter(&GetSysVarDevice), true);

XML_NODE* AddChild(CXmlDocument& doc, XML_NODE* parent, const char* name, const char* value)
{
    // Callers pass text from Hex()'s reused buffer and from temporaries, so the value pointer must
    // not be relied on after the call that supplied it. A null value makes a pure container
    // element.
    XML_NODE* node = doc.CreateElement(name, value);
    parent->append_node(node);
    return node;
}

const char* Hex(I32 value)
{
    // One buffer per thread, overwritten by the next call on that thread: use the result before
    // calling Hex() again. Negative values are formatted by their 32-bit pattern, so -1 goes in as
    // 4294967295.
    static thread_local char buf[24];
    return UTIL_FormatHex(buf, static_cast<U32>(value));
}

} // namespace

I32& DEVICE_SETTINGS::Param(int id)
{
    // An id out of range gets a dummy that is zeroed on each such call: reads give 0 and writes
    // reach no setting.
    static I32 none;
    if (id < 0 || id >= DCP_NUM_INT_PARAMS)
        return none = 0;
    return this->*kParamFields[id];
}

// ---- the document ----

int CDevice::WriteSettingsDocument(const DEVICE_SETTINGS& s, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    CXmlDocument doc;
    XML_NODE* root = doc.CreateElement("VantleSettings");
    doc.append_node(root);
    XML_NODE* host = AddChild(doc, root, "HostInterface", nullptr);
    AddChild(doc, host, "ConnectMode", Hex(s.HostInterface));
    AddChild(doc, host, "USBSerialNo", Hex(s.USBSerialNo));
    AddChild(doc, host, "HostName", s.HostName);
    AddChild(doc, host, "UseSerialNo", Hex(s.UseSerialNo));
    XML_NODE* target = AddChild(doc, root, "TargetDevice", nullptr);
    AddChild(doc, target, "CoreIndex", Hex(s.CoreIndex));
    AddChild(doc, target, "Endian", Hex(s.Endian));
    std::string name = s.DeviceName;
    // A name with a space is wrapped in quotes, so Core A becomes "Core A", while one already
    // quoted at both ends is left alone. Configure() strips the quotes again.
    if (name.find(' ') != std::string::npos && !(name.size() >= 2 && name.front() == '"' && name.back() == '"'))
        name = '"' + name + '"';
    AddChild(doc, target, "DeviceName", name.c_str());
    XML_NODE* tif = AddChild(doc, root, "TargetInterface", nullptr);
    AddChild(doc, tif, "TargetIF", Hex(s.TargetIF));
    AddChild(doc, tif, "DRPre", Hex(s.DRPre));
    AddChild(doc, tif, "IRPre", Hex(s.IRPre));
    AddChild(doc, tif, "MultipleTargets", Hex(s.MultipleTargets));
    // The document holds the speed divided by 1000: 4000000 is written as 4000, and anything below
    // 1000 as Automatic.
    const U32 khz = static_cast<U32>(s.Speed) / 1000;
    AddChild(doc, tif, "Speed", khz == 0 ? "Automatic" : std::to_string(khz).c_str());
    AddChild(doc, tif, "UseAdaptive", Hex(s.UseAdaptive));
    AddChild(doc, tif, "UseMaxSpeed", Hex(s.UseMaxSpeed));
    std::string text;
    rapidxml::print(std::back_inserter(text), doc);
    std::string plain;
    plain.reserve(text.size());
    // The printer escapes quotes in element text, so they are turned back into plain characters
    // here. Other entities stay escaped, which keeps markup characters in a value from breaking
    // the document.
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 6, "&quot;") == 0) {
            plain += '"';
            i += 6;
        } else {
            plain += text[i++];
        }
    }
    // Text that does not fit is cut to size - 1 characters to leave room for the terminator, which
    // the returned length does not count.
    const int n = static_cast<int>(std::min<size_t>(plain.size(), static_cast<size_t>(size - 1)));
    std::memcpy(buffer, plain.data(), static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

void CDevice::_WriteSettingsDoc()
{
    // The text is built in a local buffer before the lock is taken, so the mutex is held only for
    // the copy and readers under it never see a half-written document.
    const DEVICE_SETTINGS s = GetSettings();
    char doc[DEVICE_SETTINGS_DOC_SIZE];
    WriteSettingsDocument(s, doc, sizeof doc);
    std::lock_guard lock(m_InfoMutex);
    std::memcpy(m_SettingsDoc, doc, sizeof doc);
}

QByteArray CDevice::GetSettingsDocument()
{
    std::lock_guard lock(m_InfoMutex);
    // The bytes are copied while the lock is held, so the caller's array is unaffected by later
    // rewrites.
    return QByteArray(m_SettingsDoc);
}

// ---- single settings ----

void CDevice::_StoreParam(int id, I32 value)
{
    // Changes memory only. The document and the event are left to _CommitParam(), which lets a
    // caller store several linked values first and publish once.
    std::lock_guard lock(m_InfoMutex);
    m_Settings.Param(id) = value;
}

void CDevice::_CommitParam(int id, int value)
{
    // The document is rewritten before the event is posted, so a listener that fetches it in
    // response finds the new value.
    _WriteSettingsDoc();
    DeviceEventPosting().PostConfigParamChanged(id, value);
}

void CDevice::_ApplySpeed()
{
    // Without a connection the speed just stays in the settings.
    if (!m_Connected.load())
        return;
    const U32 speed = static_cast<U32>(GetSettings().Speed);
    // 0 and 0xFFFF are the markers for maximum and adaptive speed and are passed on unchanged.
    // Other values are divided by 1000, so 4000000 is sent as 4000.
    VL.VANTLEARM_SetSpeed(speed == 0 || speed == 0xFFFF ? speed : speed / 1000);
    UpdateTIFSpeed();
}

int CDevice::SetConfigParam(int id, int value)
{
    if (id < 0 || id >= DCP_NUM_INT_PARAMS) {
        LogWarnMsg(PRINTF_Static("Unknown configuration parameter with ID %d", id));
        return -1;
    }
    // Stored before the switch because the cases below read the new value back from the settings.
    _StoreParam(id, value);
    switch (id) {
    case DCP_DEVICE_INDEX:
        UpdateDeviceInfo();
        UpdateVantleFuncPtrs();
        UpdateMemZones();
        ResetHWCapabilityFlags();
        break;
    case DCP_TIF_SPEED:
        // Both flags follow from the speed: 0 gives maximum on and adaptive off, 0xFFFF the
        // reverse, and 4000000 turns both off.
        _StoreParam(DCP_USE_MAX_SPEED, value == 0 ? 1 : 0);
        _StoreParam(DCP_USE_ADAPTIVE, value == 0xFFFF ? 1 : 0);
        _ApplySpeed();
        break;
    case DCP_USE_MAX_SPEED:
        // Switching the flag on replaces the speed with its marker, while switching it off keeps
        // the speed as it is.
        if (value > 0)
            _StoreParam(DCP_TIF_SPEED, 0);
        _ApplySpeed();
        break;
    case DCP_USE_ADAPTIVE:
        if (value > 0)
            _StoreParam(DCP_TIF_SPEED, 0xFFFF);
        _ApplySpeed();
        break;
    case DCP_ENDIAN: ApplyDataEndianess(value); break;
    default: break;
    }
    // The event names only the requested parameter. Linked values changed above appear in the
    // document but get no event of their own.
    _CommitParam(id, value);
    return 0;
}

int CDevice::SetConfigParam(int id, const char* text)
{
    if (!text) {
        LogWarnMsg("Invalid configuration parameter string value");
        return -1;
    }
    switch (id) {
    case DCP_HOST_NAME: {
        std::lock_guard lock(m_InfoMutex);
        TextUtil::CopyCString(m_Settings.HostName, sizeof m_Settings.HostName, text);
        break;
    }
    case DCP_DEVICE_NAME: {
        // An empty name skips the lookup and selects no device. Every negative result is stored as
        // -1.
        const I32 index = text[0] ? VL.VANTLEARM_DEVICE_GetIndex(text) : -1;
        {
            std::lock_guard lock(m_InfoMutex);
            TextUtil::CopyCString(m_Settings.DeviceName, sizeof m_Settings.DeviceName, text);
            m_Settings.DeviceIndex = index < 0 ? -1 : index;
        }
        UpdateDeviceInfo();
        UpdateVantleFuncPtrs();
        UpdateMemZones();
        ResetHWCapabilityFlags();
        _WriteSettingsDoc();
        // A new name also changes the index, so listeners get two events: this one with the index,
        // then the one for the name at the end.
        DeviceEventPosting().PostConfigParamChanged(DCP_DEVICE_INDEX, index < 0 ? -1 : index);
        break;
    }
    case DCP_SCRIPT_FILE: {
        std::lock_guard lock(m_InfoMutex);
        TextUtil::CopyCString(m_Settings.ScriptFile, sizeof m_Settings.ScriptFile, text);
        break;
    }
    case DCP_LOG_FILE: {
        {
            // The inner scope releases the mutex before the library is called.
            std::lock_guard lock(m_InfoMutex);
            TextUtil::CopyCString(m_Settings.LogFile, sizeof m_Settings.LogFile, text);
        }
        VL.VANTLEARM_SetLogFile(text);
        break;
    }
    default: LogWarnMsg("Invalid configuration parameter"); return -1;
    }
    // Text parameters are announced with the value 0, so a listener has to read the text from the
    // settings.
    DeviceEventPosting().PostConfigParamChanged(id, 0);
    return 0;
}

int CDevice::ResetConfig()
{
    {
        // Default construction supplies every default value. No event is posted from here.
        std::lock_guard lock(m_InfoMutex);
        m_Settings = DEVICE_SETTINGS();
    }
    _WriteSettingsDoc();
    return 0;
}

// ---- a whole document ----

int CDevice::Configure(const char* document)
{
    CXmlDocument doc;
    const int length = document ? static_cast<int>(std::strlen(document)) : 0;
    if (!document || !doc.Parse(document, length) || !doc.first_node()) {
        // Applying defaults for a damaged document would silently throw the user's settings away.
        LogWarnMsg("Configure: the probe settings document is not well-formed XML; the settings are unchanged");
        return -1;
    }
    auto find = [&](const char* name) { return XmlUtil::FindElement(doc.first_node(), name, true); };
    auto number = [&](const char* name, I32 fallback) {
        // The fallback passes through U32 so that a negative one would not be sign-extended to 64
        // bits.
        return static_cast<I32>(XmlUtil::GetNodeValueU64(find(name), static_cast<U64>(static_cast<U32>(fallback))));
    };
    // Stores, rewrites the document and posts an event, but does nothing else. Settings that need
    // further action get it explicitly below.
    auto step = [&](int id, I32 value) {
        _StoreParam(id, value);
        _CommitParam(id, value);
    };

    char name[256] = "";
    if (XML_NODE* n = find("DeviceName")) {
        // rapidxml values need not end in a null character, so the length is given as well.
        const std::string raw(n->value(), n->value_size());
        size_t k = 0;
        for (char c : raw)
            if (c != '"' && k < sizeof name - 1)
                name[k++] = c;
        name[k] = 0;
    }
    step(DCP_HOST_IF, number("ConnectMode", 1));
    step(DCP_TARGET_IF, number("TargetIF", 1));
    step(DCP_USB_SERIAL_NO, number("USBSerialNo", 0));
    step(DCP_USE_SERIAL_NO, number("UseSerialNo", 0));
    {
        const I32 index = name[0] ? VL.VANTLEARM_DEVICE_GetIndex(name) : -1;
        // Only the index is set at this point; the name is stored near the end through
        // SetConfigParam().
        _StoreParam(DCP_DEVICE_INDEX, index < 0 ? -1 : index);
        UpdateDeviceInfo();
        UpdateVantleFuncPtrs();
        UpdateMemZones();
        ResetHWCapabilityFlags();
        _CommitParam(DCP_DEVICE_INDEX, index < 0 ? -1 : index);
    }
    step(DCP_CORE_INDEX, number("CoreIndex", 0));
    step(DCP_ENDIAN, number("Endian", 0));
    // The step above only stored the value; this call passes it to a connected probe and refreshes
    // the cached endianness.
    ApplyDataEndianess(GetSettings().Endian);
    step(DCP_DR_PRE, number("DRPre", 0));
    step(DCP_IR_PRE, number("IRPre", 0));
    step(DCP_MULTIPLE_TARGETS, number("MultipleTargets", 0));

    // Reverses the division made when writing: 4000 becomes 4000000. The multiplication is
    // unsigned so that a huge number wraps instead of overflowing a signed integer.
    const I32 speed = static_cast<I32>(static_cast<U32>(number("Speed", 0)) * 1000u);
    _StoreParam(DCP_TIF_SPEED, speed);
    if (speed == 0)
        _StoreParam(DCP_USE_MAX_SPEED, 1);
    _StoreParam(DCP_USE_ADAPTIVE, 0);
    _ApplySpeed();
    _CommitParam(DCP_TIF_SPEED, speed);

    const I32 adaptive = number("UseAdaptive", 0);
    _StoreParam(DCP_USE_ADAPTIVE, adaptive);
    // Comes after the plain speed so that adaptive mode replaces it with 0xFFFF.
    if (adaptive > 0)
        _StoreParam(DCP_TIF_SPEED, 0xFFFF);
    _ApplySpeed();
    _CommitParam(DCP_USE_ADAPTIVE, adaptive);

    // Handled last of the three speed settings, so a value above 0 overrides both the number and
    // adaptive mode by setting the speed to 0.
    SetConfigParam(DCP_USE_MAX_SPEED, number("UseMaxSpeed", 0));
    XML_NODE* host = find("HostName");
    // A document with no HostName element clears the stored host name.
    const std::string hostName = host ? std::string(host->value(), host->value_size()) : std::string();
    SetConfigParam(DCP_HOST_NAME, hostName.c_str());
    SetConfigParam(DCP_DEVICE_NAME, name);
    _WriteSettingsDoc();
    return 0;
}

// ---- endianness ----

void CDevice::UpdateEndianess()
{
    // The setting serves for both values unless a connected probe gives a valid answer.
    int core = GetSettings().Endian, data = core;
    if (m_Connected.load() && m_FuncEndian) {
        const int answer = reinterpret_cast<VANTLE_FUNC_GET_INT*>(m_FuncEndian)();
        if (answer >= 0) {
            // Bit 1 is the core's endianness and bit 0 that of data, so an answer of 2 means core
            // 1 and data 0. A negative answer keeps the setting.
            core = (answer >> 1) & 1;
            data = answer & 1;
        }
    }
    const int oldData = m_DataEndian.load(), oldCore = m_CoreEndian.load();
    if (data != oldData || core != oldCore) {
        // Posted only when one of the two differs, and it carries the previous values.
        DeviceEventPosting().PostEndianessChanged(oldData, oldCore);
        m_DataEndian.store(data);
        m_CoreEndian.store(core);
    }
}

void CDevice::ApplyDataEndianess(int endian)
{
    // The probe is told first, because UpdateEndianess() then asks it for the endianness in
    // effect.
    if (m_Connected.load())
        VL.VANTLEARM_SetEndian(endian);
    UpdateEndianess();
}

// ---- wrappers ----

int CDevice::SetConfigParamAsync(int id, int value)
{
    // Checked before queuing, so the caller learns of a bad id at once.
    if (id < 0 || id >= DCP_NUM_INT_PARAMS) {
        LogWarnMsg(PRINTF_Static("Unknown configuration parameter with ID %d", id));
        return -1;
    }
    DEVICE_JOB job = {};
    job.Type = JT_SET_CONFIG_PARAM;
    job.Arg[0] = static_cast<U64>(id);
    // Going through U32 keeps the upper half of the argument zero: -1 travels as 0xFFFFFFFF.
    job.Arg[1] = static_cast<U64>(static_cast<U32>(value));
    return ScheduleJob(&job);
}

int CDevice::SetConfigParamTextAsync(int id, const char* text)
{
    if (!text) {
        LogWarnMsg("Invalid configuration parameter string value");
        return -1;
    }
    // Relies on the text parameter ids being consecutive from DCP_HOST_NAME to DCP_LOG_FILE.
    if (id < DCP_HOST_NAME || id > DCP_LOG_FILE) {
        LogWarnMsg(PRINTF_Static("Unknown configuration parameter with ID %d", id));
        return -1;
    }
    DEVICE_JOB job = {};
    job.Type = JT_SET_CONFIG_PARAM;
    job.Arg[0] = static_cast<U64>(id);
    // Empty text is queued with the id alone. Otherwise the length excludes the terminator, and a
    // failure to attach the text means nothing is scheduled.
    if (text[0] && SetJobParam(&job, 0, static_cast<U32>(std::strlen(text)), text) != 0)
        return -1;
    return ScheduleJob(&job);
}

int CDevice::ConfigureAsync(const char* document)
{
    if (!document)
        return -1;
    DEVICE_JOB job = {};
    job.Type = JT_CONFIGURE;
    if (SetJobParam(&job, 0, static_cast<U32>(std::strlen(document)), document) != 0)
        return -1;
    return ScheduleJob(&job);
}
