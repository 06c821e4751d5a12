-- Wireshark dissector for the bench voltage source's USB protocol and the GPIB calls of
-- a benchsource I/O trace (BENCHSOURCE_TRACE=FILE).
--
--   tshark -X lua_script:benchsource.lua -r trace.pcapng
--   or copy this file to ~/.local/lib/wireshark/plugins/
--
-- USB: the bulk payloads of the trace's "benchsource-usb" interface (or of any USB
-- capture, with the preference "Decode all USB bulk traffic"): command blocks, the
-- instrument commands and their parameter blocks, the version record, loopback packets,
-- memory data, and the device IO service's requests and replies, matched. What a payload
-- is follows from the exchange it belongs to, so the payloads are read in capture order.
-- Meter: the records of the "benchsource-gpib" interface (link type USER0): the NI-488.2
-- calls, and the calls of the stream transports (tcpip://, usbtmc://) with the messages
-- they sent and the replies they received.

local usb_proto = Proto("benchsource", "Bench source USB protocol")
local gpib_proto = Proto("benchsource.gpib", "Bench source GPIB call")

---------------------------------------------------------------------------------------
-- Names

local USB_COMMANDS = {
  [1] = "USB_CMND_FIRMWARE_VERSION", [2] = "USB_CMND_QUERY_FIRMWARE", [4] = "USB_CMND_LOOPBACK",
  [5] = "USB_CMND_MEMORY_DUMP", [6] = "USB_CMND_MEMORY_WRITE", [7] = "USBIO_START",
  [8] = "USBIO_STOP", [9] = "USBIO_FILE_OPEN", [10] = "USBIO_FILE_CLOSE", [11] = "USBIO_FILE_READ",
  [12] = "USBIO_FILE_READ_REPLY", [13] = "USBIO_FILE_WRITE", [14] = "USBIO_FILE_WRITE_REPLY",
  [15] = "USBIO_FILE_SEEK_CUR", [16] = "USBIO_FILE_SEEK_END", [17] = "USBIO_FILE_SEEK_SET",
  [18] = "USBIO_FILE_SEEK_REPLY", [19] = "USBIO_FILE_OPEN_REPLY", [20] = "USBIO_VOLTMETER_READ",
  [21] = "USB_CMND_BENCH_SOURCE",
}

local INSTRUMENT_COMMANDS = {
  [2] = "KVS_CMND_TEST_JIG_CONTROL", [3] = "KVS_CMND_TEST_EXT_IRQ", [5] = "KVS_CMND_CORE_TIMER_TEST",
  [6] = "KVS_CMND_SERIAL_PORT_TEST", [9] = "KVS_CMND_SERIAL_PORT_READ_SETUP",
  [10] = "KVS_CMND_SERIAL_PORT_WRITE_SETUP", [11] = "KVS_CMND_DISABLE_SERIAL_CLOCK",
  [12] = "KVS_CMND_ADC_CLOCK_ENABLE", [13] = "KVS_CMND_CONFIG_CONTROL", [14] = "KVS_CMND_WRITE_OFFSET_DAC",
  [15] = "KVS_CMND_WRITE_COMPOUND_DAC", [16] = "KVS_CMND_READ_ADC", [18] = "KVS_CMND_USER_GP_BITS",
  [19] = "KVS_CMND_OUTPUT_VOLTAGE", [20] = "KVS_CMND_OFFSET_VOLTAGE", [21] = "KVS_CMND_VOLTAGE_STEP",
  [22] = "KVS_CMND_SET_SOURCE_CLOCK", [23] = "KVS_CMND_READ_SOURCE_CLOCK", [24] = "KVS_CMND_BOOT_FLASH",
  [25] = "KVS_CMND_SET_DEFAULT_CAL_FACTORS", [26] = "KVS_CMND_CALIBRATE", [27] = "KVS_CMND_UPLOAD_CAL_FACTORS",
  [28] = "KVS_CMND_ENABLE_STDIO", [29] = "KVS_CMND_READ_ID",
}

local OUTPUT_RANGES = {
  [0] = "OUTPUT_SE_10V", [1] = "OUTPUT_SE_5V", [2] = "OUTPUT_SE_2V5", [3] = "OUTPUT_DIFF_20V",
  [4] = "OUTPUT_DIFF_10V", [5] = "OUTPUT_DIFF_5V", [6] = "OUTPUT_DIFF_2V5",
}

local HW_CONFIGS = {
  [0] = "KVS_HW_ATTEN_1_00", [1] = "KVS_HW_ATTEN_0_75", [2] = "KVS_HW_ATTEN_0_50", [3] = "KVS_HW_ATTEN_0_25",
  [4] = "KVS_HW_BANDWIDTH_LOW", [5] = "KVS_HW_BANDWIDTH_HIGH", [6] = "KVS_HW_ADC_GAIN_LOW",
  [7] = "KVS_HW_ADC_GAIN_HIGH", [8] = "KVS_HW_CONNECT_CAL", [9] = "KVS_HW_CONNECT_OUTPUT",
}

local CAL_TYPES = { [0] = "CAL_EXT", [1] = "CAL_INT", [2] = "CAL_BOTH" }
local DAC_RANGES = { [0] = "+/-10V", [1] = "+/-5V", [2] = "+/-2.5V", [3] = "ATE" }
local JIG_OUTPUTS = { [0] = "POS", [1] = "NEG", [2] = "DIFF" }

local OPEN_MODES = {
  [0x4000] = "r", [0x4002] = "r+", [0x4109] = "a", [0x410A] = "a+", [0x4301] = "w", [0x4302] = "w+",
  [0x8000] = "rb", [0x8301] = "wb",
}

local GPIB_CALLS = {
  [1] = "ibdev", [2] = "ibclr", [3] = "ibwrt", [4] = "ibrd", [5] = "ibonl",
  [6] = "open", [7] = "clear", [8] = "send", [9] = "receive", [10] = "close",
}
local STREAM_KINDS = { [1] = "tcpip", [2] = "usbtmc" }
local STREAM_OUTCOMES = {
  [0] = "ok", [1] = "connection refused", [2] = "time-out", [3] = "no such host", [4] = "no such device",
  [5] = "connection closed", [6] = "not supported on this platform", [7] = "system error", [8] = "bad address",
  [9] = "not connected",
}
local GPIB_ERRORS = {
  [0] = "EDVR", [1] = "ECIC", [2] = "ENOL", [3] = "EADR", [4] = "EARG", [5] = "ESAC", [6] = "EABO",
  [7] = "ENEB", [8] = "EDMA", [10] = "EOIP", [11] = "ECAP", [12] = "EFSO", [14] = "EBUS", [15] = "ESTB",
  [16] = "ESRQ", [20] = "ETAB",
}

---------------------------------------------------------------------------------------
-- Fields

local F = {}
local function field(key, make, ...) F[key] = make("benchsource." .. key, ...) end
local P = ProtoField

field("kind", P.string, "Payload")
field("usbcb", P.bytes, "Command block")
field("usbcb.command", P.uint32, "Command", base.DEC, USB_COMMANDS)
field("usbcb.param", P.uint32, "Parameter", base.HEX_DEC)
field("usbcb.length", P.uint32, "Length", base.DEC)
field("query.code", P.uint32, "Code asked about", base.DEC, USB_COMMANDS)
field("query.supported", P.uint32, "Supported (reply parameter)", base.DEC)
field("instr.code", P.uint32, "Instrument command", base.DEC, INSTRUMENT_COMMANDS)
field("instr.block", P.bytes, "Parameter block")
field("instr.block_length", P.uint32, "Parameter block length", base.DEC)
field("vout.range", P.int32, "Range", base.DEC, OUTPUT_RANGES)
field("vout.voltage", P.double, "Voltage (V)")
field("vstep.start", P.double, "Start (V)")
field("vstep.stop", P.double, "Stop (V)")
field("vstep.num_step", P.int32, "Points", base.DEC)
field("vstep.cycles", P.int32, "Cycles", base.DEC)
field("vstep.enable", P.uint32, "Enable", base.DEC)
field("config.code", P.int32, "Hardware configuration", base.DEC, HW_CONFIGS)
field("cal.type", P.int32, "Calibration", base.DEC, CAL_TYPES)
field("cal.default", P.int32, "Default calibration", base.DEC, CAL_TYPES)
field("user_bits", P.uint32, "User bits", base.HEX)
field("user_bits.bit0", P.bool, "User bit 0", 32, nil, 0x1)
field("user_bits.bit1", P.bool, "User bit 1", 32, nil, 0x100)
field("dac.offset_code", P.uint32, "Offset DAC code", base.HEX_DEC)
field("dac.range", P.int32, "Compound DAC range", base.DEC, DAC_RANGES)
field("dac.minor", P.uint32, "Minor DAC code", base.HEX_DEC)
field("dac.major", P.uint32, "Major DAC code", base.HEX_DEC)
field("jig.output", P.int32, "Test jig output", base.DEC, JIG_OUTPUTS)
field("jig.irq", P.uint32, "External interrupt line", base.DEC)
field("word", P.uint32, "Word", base.HEX_DEC)
field("adc.clock", P.uint32, "ADC clock", base.DEC)
field("adc.average", P.double, "ADC average")
field("adc.max", P.int32, "ADC maximum", base.DEC)
field("adc.min", P.int32, "ADC minimum", base.DEC)
field("adc.count", P.uint32, "Readings to average", base.DEC)
field("clock.seconds", P.uint32, "Seconds", base.DEC)
field("clock.minutes", P.uint32, "Minutes", base.DEC)
field("clock.hours", P.uint32, "Hours", base.DEC)
field("clock.day", P.int32, "Day number (days since 1970-01-01)", base.DEC)
field("flash.file", P.stringz, "Boot flash file")
field("id", P.int32, "Instrument ID", base.DEC)
field("version.build_date", P.stringz, "Build date")
field("version.build_time", P.stringz, "Build time")
field("version.firmware", P.stringz, "Firmware version")
field("version.processor", P.stringz, "Target processor")
field("version.application", P.stringz, "Application name")
field("loopback.size", P.uint32, "Packet size", base.DEC)
field("loopback.next_size", P.uint32, "Next packet size", base.DEC)
field("loopback.more", P.bool, "More packets follow")
field("loopback.echo", P.bool, "Echo")
field("loopback.data", P.bytes, "Pattern")
field("memory.address", P.uint32, "Address", base.HEX)
field("memory.data", P.bytes, "Memory data")
field("usbio.request", P.uint32, "IO request", base.DEC, USB_COMMANDS)
field("usbio.reply", P.uint32, "IO reply", base.DEC, USB_COMMANDS)
field("usbio.handle", P.uint32, "Handle", base.DEC)
field("usbio.count", P.uint32, "Count", base.DEC)
field("usbio.offset", P.int32, "Offset", base.DEC)
field("usbio.result", P.int32, "Result", base.DEC)
field("usbio.position", P.uint32, "Position", base.DEC)
field("usbio.mode", P.uint32, "Open mode", base.HEX, OPEN_MODES)
field("usbio.file_name", P.string, "File name")
field("usbio.data", P.bytes, "File data")
field("usbio.console_text", P.string, "Console text")
field("usbio.reading", P.double, "Voltmeter reading (V)")
field("usbio.request_in", P.framenum, "Request in frame")
field("usbio.response_in", P.framenum, "Reply in frame")
field("usbio.time", P.relative_time, "Time since request")

local G = {}
local function gfield(key, make, ...) G[key] = make("benchsource.gpib." .. key, ...) end
gfield("call", P.uint8, "Call", base.DEC, GPIB_CALLS)
gfield("board", P.int32, "Board", base.DEC)
gfield("pad", P.int32, "Primary address", base.DEC)
gfield("sad", P.int32, "Secondary address", base.DEC)
gfield("tmo", P.int32, "Time-out code", base.DEC)
gfield("eot", P.int32, "EOI mode", base.DEC)
gfield("eos", P.int32, "End-of-string mode", base.DEC)
gfield("ud", P.int32, "Device descriptor", base.DEC)
gfield("count", P.int32, "Count", base.DEC)
gfield("v", P.int32, "Online", base.DEC)
gfield("result", P.int32, "Result", base.DEC)
gfield("ibsta", P.uint32, "ibsta", base.HEX)
gfield("ibsta.err", P.bool, "ERR", 16, nil, 0x8000)
gfield("ibsta.timo", P.bool, "TIMO", 16, nil, 0x4000)
gfield("ibsta.end", P.bool, "END", 16, nil, 0x2000)
gfield("ibsta.cmpl", P.bool, "CMPL", 16, nil, 0x0100)
gfield("iberr", P.int32, "iberr", base.DEC, GPIB_ERRORS)
gfield("ibcntl", P.int64, "ibcntl", base.DEC)
gfield("duration", P.uint32, "Duration (us)", base.DEC)
gfield("command", P.string, "Command text")
gfield("reply", P.string, "Reply text")
gfield("reading", P.double, "Reading (V)")
gfield("data", P.bytes, "Data")
gfield("transport", P.int32, "Transport", base.DEC, STREAM_KINDS)
gfield("capacity", P.int32, "Capacity", base.DEC)
gfield("outcome", P.int32, "Outcome", base.DEC, STREAM_OUTCOMES)
gfield("moved", P.int64, "Bytes sent or stored", base.DEC)
gfield("url", P.string, "Meter URL")

usb_proto.fields = F
-- The byte fields, which show what a snap length kept of them.
local BYTE_FIELDS = {}
for _, key in ipairs({ "usbcb", "instr.block", "loopback.data", "memory.data", "usbio.data" }) do
  BYTE_FIELDS[F[key]] = true
end
gpib_proto.fields = G

local E = {
  unexpected = ProtoExpert.new("benchsource.unexpected", "Payload outside any exchange",
                               expert.group.SEQUENCE, expert.severity.WARN),
  short = ProtoExpert.new("benchsource.short", "Shorter than its exchange announced",
                          expert.group.MALFORMED, expert.severity.WARN),
  unsupported = ProtoExpert.new("benchsource.unsupported", "Code the host does not serve",
                                expert.group.PROTOCOL, expert.severity.WARN),
}
usb_proto.experts = { E.unexpected, E.short, E.unsupported }

usb_proto.prefs.all_usb = Pref.bool("Decode all USB bulk traffic", false,
                                    "Decode bulk payloads of every USB capture, not only of benchsource traces")

local f_interface = Field.new("frame.interface_name")
local f_urb_type = Field.new("usb.urb_type")
local f_direction = Field.new("usb.endpoint_address.direction")
local f_bus = Field.new("usb.bus_id")
local f_device = Field.new("usb.device_address")

---------------------------------------------------------------------------------------
-- Exchange state, per board, built on the first pass in capture order; each payload's
-- reading is kept by frame number for later passes.

local boards = {}
local frames = {}
local responses = {}

function usb_proto.init()
  boards, frames, responses = {}, {}, {}
end

local function board_state(key)
  local s = boards[key]
  if s == nil then
    s = { out = { kind = "command" }, inn = { kind = "request" }, files = {} }
    boards[key] = s
  end
  return s
end

local function u32(tvb, offset) return tvb(offset, 4):le_uint() end

-- The next payloads of the two directions after command block {command, param, length}.
local function after_command(s, command, param, length)
  s.out, s.inn = { kind = "command" }, { kind = "request" }
  if command == 1 then s.inn = { kind = "version" }
  elseif command == 2 then s.inn = { kind = "query_reply", code = param }
  elseif command == 4 then s.out = { kind = "loopback_out", size = length }
  elseif command == 5 then s.inn = { kind = "dump", left = length }
  elseif command == 6 and length > 0 then s.out = { kind = "memory_write", left = length }
  elseif command == 21 then
    if param == 29 then s.inn = { kind = "id" }
    elseif param == 23 then s.inn = { kind = "clock" }
    elseif length > 0 then s.out = { kind = "parameters", code = param, size = length } end
  end
end

-- Reads one payload against the board's state and returns what it is (first pass).
local function classify(s, tvb, out, pinfo)
  local len = tvb:reported_len()  -- a payload cut by the trace's snap length counts whole
  local r = { len = len }
  if out then
    local want = s.out
    if want.kind ~= "command" and not (len == 12 and want.size ~= 12 and (want.left or 0) ~= 12) then
      r.kind, r.want = want.kind, want
      if want.kind == "parameters" then
        s.out = { kind = "command" }
        if want.code == 16 then s.inn = { kind = "adc" } end
      elseif want.kind == "loopback_out" then
        local header = len >= 4 and u32(tvb, 0) or 0
        r.next, r.more = header % 0x1000000, math.floor(header / 0x1000000) % 2 == 1
        s.inn = { kind = "loopback_in", size = len, next = r.next, more = r.more }
        s.out = { kind = "command" }
      elseif want.kind == "memory_write" or want.kind == "file_data" then
        want.left = want.left - len
        if want.left <= 0 then s.out = { kind = "command" } end
      else
        s.out = { kind = "command" }
      end
      r.request = want.request
      return r
    end
    if len ~= 12 then r.kind = "unexpected" return r end
    local command, param, length = u32(tvb, 0), u32(tvb, 4), u32(tvb, 8)
    r.kind, r.command = "usbcb", command
    if command == 12 or command == 14 or command == 18 or command == 19 then
      r.kind = "reply"
      r.request = s.pending
      s.pending = nil
      if command == 19 and r.request and param ~= 0 then s.files[param] = r.request.name end
      s.out = { kind = "command" }
      if command == 12 and length > 0 then
        s.out = { kind = "file_data", left = length, handle = r.request and r.request.handle, request = r.request }
      end
    else
      after_command(s, command, param, length)
      if command == 21 then r.code = param end
    end
    return r
  end
  local want = s.inn
  if want.kind ~= "request" and not (len == 12 and want.kind ~= "query_reply" and (want.size or want.left) ~= 12) then
    r.kind, r.want = want.kind, want
    if want.kind == "dump" then
      want.left = want.left - len
      if want.left <= 0 then s.inn = { kind = "request" } end
    elseif want.kind == "loopback_in" then
      s.inn = { kind = "request" }
      if want.more then s.out = { kind = "loopback_out", size = want.next } end
    elseif want.kind == "adc" and len ~= 24 then
      -- the host reads the ADC record once more when the first read came short
    else
      s.inn = { kind = "request" }
      if want.kind == "open_info" and len >= 4 and want.request then
        want.request.name = tvb(4, len - 4):stringz()
      end
    end
    r.request = want.request
    return r
  end
  if len ~= 12 then r.kind = "unexpected" return r end
  local code, param, length = u32(tvb, 0), u32(tvb, 4), u32(tvb, 8)
  r.kind, r.code = "request", code
  local request = { frame = pinfo.number, time = pinfo.abs_ts, code = code, handle = param }
  if code == 9 then
    s.inn = { kind = "open_info", size = length, request = request }
    s.pending = request
  elseif code == 13 then
    request.name = s.files[param]
    s.inn = { kind = "write_data", size = length, handle = param, request = request }
    s.pending = request
  elseif code == 11 or (code >= 15 and code <= 17) then
    request.name = s.files[param]
    s.pending = request
  elseif code == 20 then
    s.out = { kind = "reading", size = 8, request = request }
  elseif code == 10 then
    r.name = s.files[param]
    s.files[param] = nil
  end
  r.name = r.name or request.name
  return r
end

---------------------------------------------------------------------------------------
-- Trees

-- A field of the payload; one cut off by the snap length is left out, a byte field shows
-- the bytes kept.
local function add(tree, f, tvb, offset, size)
  local kept = math.min(size, tvb:len() - offset)
  if kept <= 0 or (kept < size and not BYTE_FIELDS[f]) then return nil end
  return tree:add_le(f, tvb(offset, kept))
end

local function console_text(tvb)
  return tvb:raw(0, tvb:len()):gsub("%z.*$", "")
end

local BLOCKS = {}
BLOCKS[19] = function(t, tvb)
  add(t, F["vout.range"], tvb, 4, 4); add(t, F["vout.voltage"], tvb, 8, 8)
  local range = tvb(4, 4):le_int()
  return string.format("range %d (%s) %.6f V", range, OUTPUT_RANGES[range] or "?", tvb(8, 8):le_float())
end
BLOCKS[20] = function(t, tvb)
  add(t, F["vout.voltage"], tvb, 8, 8)
  return string.format("%.6f V", tvb(8, 8):le_float())
end
BLOCKS[21] = function(t, tvb)
  add(t, F["vstep.start"], tvb, 0, 8); add(t, F["vstep.stop"], tvb, 8, 8)
  add(t, F["vstep.num_step"], tvb, 16, 4); add(t, F["vstep.cycles"], tvb, 20, 4); add(t, F["vstep.enable"], tvb, 24, 4)
  return string.format("%.6f to %.6f V, %d points, %d cycles, enable %d", tvb(0, 8):le_float(),
                       tvb(8, 8):le_float(), tvb(16, 4):le_int(), tvb(20, 4):le_int(), u32(tvb, 24))
end
BLOCKS[13] = function(t, tvb)
  add(t, F["config.code"], tvb, 0, 4)
  return HW_CONFIGS[tvb(0, 4):le_int()] or tostring(tvb(0, 4):le_int())
end
BLOCKS[26] = function(t, tvb)
  add(t, F["cal.type"], tvb, 0, 4)
  return CAL_TYPES[tvb(0, 4):le_int()] or tostring(tvb(0, 4):le_int())
end
BLOCKS[25] = function(t, tvb)
  add(t, F["cal.default"], tvb, 0, 4)
  return CAL_TYPES[tvb(0, 4):le_int()] or tostring(tvb(0, 4):le_int())
end
BLOCKS[18] = function(t, tvb)
  local bits = add(t, F["user_bits"], tvb, 0, 4)
  add(bits, F["user_bits.bit0"], tvb, 0, 4); add(bits, F["user_bits.bit1"], tvb, 0, 4)
  return string.format("0x%x", u32(tvb, 0))
end
BLOCKS[14] = function(t, tvb)
  add(t, F["dac.offset_code"], tvb, 0, 4)
  return string.format("0x%04x", u32(tvb, 0))
end
BLOCKS[15] = function(t, tvb)
  add(t, F["dac.range"], tvb, 0, 4); add(t, F["dac.minor"], tvb, 4, 4); add(t, F["dac.major"], tvb, 8, 4)
  return string.format("range %d minor 0x%04x major 0x%04x", tvb(0, 4):le_int(), u32(tvb, 4), u32(tvb, 8))
end
BLOCKS[2] = function(t, tvb)
  add(t, F["jig.output"], tvb, 0, 4); add(t, F["jig.irq"], tvb, 4, 4)
  return string.format("output %s irq %d", JIG_OUTPUTS[tvb(0, 4):le_int()] or "?", u32(tvb, 4))
end
local function words(t, tvb)
  for offset = 0, tvb:len() - 4, 4 do add(t, F["word"], tvb, offset, 4) end
  return string.format("%d words", math.floor(tvb:len() / 4))
end
BLOCKS[3], BLOCKS[9], BLOCKS[10] = words, words, words
BLOCKS[12] = function(t, tvb)
  add(t, F["adc.clock"], tvb, 0, 4)
  return u32(tvb, 0) == 1 and "enable" or "disable"
end
BLOCKS[16] = function(t, tvb)
  add(t, F["adc.count"], tvb, 20, 4)
  return string.format("average of %d", u32(tvb, 20))
end
BLOCKS[22] = function(t, tvb)
  add(t, F["clock.seconds"], tvb, 0, 4); add(t, F["clock.minutes"], tvb, 4, 4)
  add(t, F["clock.hours"], tvb, 8, 4); add(t, F["clock.day"], tvb, 12, 4)
  return string.format("day %d %02d:%02d:%02d", tvb(12, 4):le_int(), u32(tvb, 8), u32(tvb, 4), u32(tvb, 0))
end
BLOCKS[24] = function(t, tvb)
  add(t, F["flash.file"], tvb, 0, tvb:len())
  return "'" .. tvb(0, tvb:len()):stringz() .. "'"
end
local BLOCK_SIZES = { [19] = 16, [20] = 16, [21] = 48, [13] = 4, [26] = 4, [25] = 4, [18] = 4, [14] = 4, [15] = 16,
                      [2] = 8, [3] = 32, [9] = 28, [10] = 28, [12] = 4, [16] = 24, [22] = 16, [24] = 256 }

local function dissect_parameters(r, tvb, tree, pinfo)
  local code = r.want.code
  tree:add(F["instr.code"], code):set_generated()
  add(tree, F["instr.block"], tvb, 0, tvb:len())
  local decode = BLOCKS[code]
  if decode == nil then return (INSTRUMENT_COMMANDS[code] or "instrument command") .. " block" end
  if tvb:len() < BLOCK_SIZES[code] then
    tree:add_proto_expert_info(E.short)
    return "short parameter block"
  end
  return (INSTRUMENT_COMMANDS[code] or "?") .. " " .. decode(tree, tvb)
end

local function dissect_usbcb(r, tvb, tree)
  local t = tree:add(F["usbcb"], tvb(0, 12))
  add(t, F["usbcb.command"], tvb, 0, 4)
  local command, param, length = u32(tvb, 0), u32(tvb, 4), u32(tvb, 8)
  if command == 21 then add(t, F["instr.code"], tvb, 4, 4)
  elseif command == 2 then add(t, F["query.code"], tvb, 4, 4)
  elseif command == 5 or command == 6 then add(t, F["memory.address"], tvb, 4, 4)
  else add(t, F["usbcb.param"], tvb, 4, 4) end
  add(t, F["usbcb.length"], tvb, 8, 4)
  if command == 21 then
    if BLOCK_SIZES[param] or length == 0 or param == 16 or param == 23 or param == 29 then
      add(t, F["instr.block_length"], tvb, 8, 4)
    end
    return string.format("%s %s", USB_COMMANDS[21], INSTRUMENT_COMMANDS[param] or tostring(param))
  elseif command == 2 then
    return string.format("%s %s", USB_COMMANDS[2], USB_COMMANDS[param] or tostring(param))
  elseif command == 5 or command == 6 then
    return string.format("%s 0x%08x, %d bytes", USB_COMMANDS[command], param, length)
  elseif command == 4 then
    return string.format("%s first packet %d bytes", USB_COMMANDS[4], length)
  end
  if USB_COMMANDS[command] == nil then tree:add_proto_expert_info(E.unsupported) end
  return USB_COMMANDS[command] or string.format("command %d", command)
end

local function link_request(r, tree, pinfo)
  local request = r.request
  if request == nil then return end
  tree:add(F["usbio.request_in"], request.frame):set_generated()
  local delta = pinfo.abs_ts - request.time
  local seconds = math.floor(delta)
  tree:add(F["usbio.time"], NSTime.new(seconds, math.floor((delta - seconds) * 1e9 + 0.5))):set_generated()
  if request.name then tree:add(F["usbio.file_name"], request.name):set_generated() end
end

local function dissect_reply(r, tvb, tree, pinfo)
  add(tree, F["usbio.reply"], tvb, 0, 4)
  local command, param, length = u32(tvb, 0), u32(tvb, 4), u32(tvb, 8)
  link_request(r, tree, pinfo)
  if command == 19 then
    add(tree, F["usbio.handle"], tvb, 4, 4)
    return string.format("%s handle %d", USB_COMMANDS[19], param)
  elseif command == 18 then
    add(tree, F["usbio.result"], tvb, 4, 4); add(tree, F["usbio.position"], tvb, 8, 4)
    return string.format("%s result %d position %d", USB_COMMANDS[18], tvb(4, 4):le_int(), length)
  end
  add(tree, F["usbio.result"], tvb, 4, 4); add(tree, F["usbio.count"], tvb, 8, 4)
  return string.format("%s result %d count %d", USB_COMMANDS[command], tvb(4, 4):le_int(), length)
end

local function dissect_request(r, tvb, tree, pinfo)
  add(tree, F["usbio.request"], tvb, 0, 4)
  local code, param, length = r.code, u32(tvb, 4), u32(tvb, 8)
  local response = responses[pinfo.number]
  if response then tree:add(F["usbio.response_in"], response):set_generated() end
  if r.name then tree:add(F["usbio.file_name"], r.name):set_generated() end
  local name = USB_COMMANDS[code]
  if code < 8 or code > 20 or code == 12 or code == 14 or code == 18 or code == 19 then
    tree:add_proto_expert_info(E.unsupported)
    return string.format("unsupported IO request %d", code)
  elseif code == 9 then
    add(tree, F["usbio.count"], tvb, 8, 4)
    return string.format("%s, %d bytes of open information", name, length)
  elseif code == 10 then
    add(tree, F["usbio.handle"], tvb, 4, 4)
    return string.format("%s handle %d", name, param)
  elseif code == 11 or code == 13 then
    add(tree, F["usbio.handle"], tvb, 4, 4); add(tree, F["usbio.count"], tvb, 8, 4)
    return string.format("%s handle %d, %d bytes", name, param, length)
  elseif code >= 15 and code <= 17 then
    add(tree, F["usbio.handle"], tvb, 4, 4); add(tree, F["usbio.offset"], tvb, 8, 4)
    return string.format("%s handle %d offset %d", name, param, tvb(8, 4):le_int())
  end
  return name
end

local VERSION_FIELDS = { "version.build_date", "version.build_time", "version.firmware", "version.processor",
                         "version.application" }

local function dissect_data(r, tvb, tree, pinfo)
  local kind, len = r.kind, tvb:reported_len()
  local want = r.want
  if want.size and len < want.size and kind ~= "loopback_out" then tree:add_proto_expert_info(E.short) end
  if kind == "parameters" then return dissect_parameters(r, tvb, tree, pinfo)
  elseif kind == "version" then
    if len < 160 then return "short version record" end
    for i, key in ipairs(VERSION_FIELDS) do add(tree, F[key], tvb, 32 * (i - 1), 32) end
    return "firmware version " .. tvb(64, 32):stringz()
  elseif kind == "query_reply" then
    tree:add(F["query.code"], want.code):set_generated()
    if len >= 12 then add(tree, F["query.supported"], tvb, 4, 4) end
    local supported = len >= 12 and u32(tvb, 4) or 0
    return string.format("%s %s", USB_COMMANDS[want.code] or tostring(want.code),
                         supported ~= 0 and "supported" or "not supported")
  elseif kind == "id" then
    if len >= 4 then add(tree, F["id"], tvb, 0, 4) return "instrument ID " .. tvb(0, 4):le_int() end
    return "short ID"
  elseif kind == "clock" then
    if len >= 16 then BLOCKS[22](tree, tvb) end
    return "source clock " .. (len >= 16 and string.format("day %d %02d:%02d:%02d", tvb(12, 4):le_int(),
                                                            u32(tvb, 8), u32(tvb, 4), u32(tvb, 0)) or "short")
  elseif kind == "adc" then
    if len < 24 then return "short ADC record" end
    add(tree, F["adc.average"], tvb, 0, 8); add(tree, F["adc.max"], tvb, 12, 4); add(tree, F["adc.min"], tvb, 16, 4)
    add(tree, F["adc.count"], tvb, 20, 4)
    return string.format("ADC average %.3f max %d min %d", tvb(0, 8):le_float(), tvb(12, 4):le_int(), tvb(16, 4):le_int())
  elseif kind == "loopback_out" or kind == "loopback_in" then
    tree:add(F["loopback.size"], len):set_generated()
    tree:add(F["loopback.echo"], kind == "loopback_in"):set_generated()
    if len >= 4 then
      local header = u32(tvb, 0)
      local next_size, more = header % 0x1000000, math.floor(header / 0x1000000) % 2 == 1
      tree:add_le(F["loopback.next_size"], tvb(0, 4), next_size)
      tree:add_le(F["loopback.more"], tvb(0, 4), more)
      if len > 4 then add(tree, F["loopback.data"], tvb, 4, len - 4) end
      return string.format("loopback %s %d bytes, next %d, %s", kind == "loopback_in" and "echo" or "packet", len,
                           next_size, more and "more" or "last")
    end
    return "short loopback packet"
  elseif kind == "dump" or kind == "memory_write" then
    add(tree, F["memory.data"], tvb, 0, len)
    return string.format("memory %s, %d bytes", kind == "dump" and "dump data" or "write data", len)
  elseif kind == "open_info" then
    link_request(r, tree, pinfo)
    if len < 4 then return "short open information" end
    add(tree, F["usbio.mode"], tvb, 0, 4)
    if len > 4 then add(tree, F["usbio.file_name"], tvb, 4, len - 4) end
    local name = len > 4 and tvb(4, len - 4):stringz() or ""
    return string.format("open '%s' mode %s", name, OPEN_MODES[u32(tvb, 0)] or "r+")
  elseif kind == "write_data" or kind == "file_data" then
    if kind == "file_data" then link_request(r, tree, pinfo) end
    local handle = want.handle
    if (kind == "write_data" and (handle == 1 or handle == 2)) or (kind == "file_data" and handle == 0) then
      tree:add(F["usbio.console_text"], tvb(0, len), console_text(tvb))
      return "console " .. (kind == "file_data" and "input" or handle == 1 and "output" or "error output")
    end
    add(tree, F["usbio.data"], tvb, 0, len)
    return string.format("file data, %d bytes", len)
  elseif kind == "reading" then
    link_request(r, tree, pinfo)
    if len < 8 then return "short voltmeter reading" end
    add(tree, F["usbio.reading"], tvb, 0, 8)
    return string.format("voltmeter reading %.9f V", tvb(0, 8):le_float())
  end
  return kind
end

local function dissect_payload(r, tvb, tree, pinfo)
  tree:add(F["kind"], r.kind):set_generated()
  if r.kind == "usbcb" then return dissect_usbcb(r, tvb, tree)
  elseif r.kind == "reply" then return dissect_reply(r, tvb, tree, pinfo)
  elseif r.kind == "request" then return dissect_request(r, tvb, tree, pinfo)
  elseif r.kind == "unexpected" then
    tree:add_proto_expert_info(E.unexpected)
    return string.format("%d bytes outside any exchange", tvb:len())
  end
  return dissect_data(r, tvb, tree, pinfo)
end

local function ours(pinfo)
  if usb_proto.prefs.all_usb then return true end
  local name = f_interface()
  return name ~= nil and name.value == "benchsource-usb"
end

local function heuristic(tvb, pinfo, tree)
  if tvb:len() == 0 or not ours(pinfo) then return false end
  -- Cut by a snap length below a command block's 12 bytes, no exchange can be followed.
  if tvb:len() < math.min(tvb:reported_len(), 12) then return false end
  local urb_type, direction = f_urb_type(), f_direction()
  if urb_type == nil or direction == nil then return false end
  local out = direction.value == 0
  local r = frames[pinfo.number]
  if r == nil then
    if pinfo.visited then return false end
    local key = tostring(f_bus().value) .. "." .. tostring(f_device().value)
    r = classify(board_state(key), tvb, out, pinfo)
    frames[pinfo.number] = r
    if r.request and r.kind ~= "open_info" and r.kind ~= "write_data" then responses[r.request.frame] = pinfo.number end
  end
  pinfo.cols.protocol = "BENCHSRC"
  local subtree = tree:add(usb_proto, tvb(), "Bench source")
  local done, summary = pcall(dissect_payload, r, tvb, subtree, pinfo)
  if not done then
    if tvb:len() >= tvb:reported_len() then error(summary, 0) end
    summary = string.format("%s, %d of %d bytes kept", r.kind or "payload", tvb:len(), tvb:reported_len())
  end
  subtree:append_text(": " .. summary)
  pinfo.cols.info = summary
  return true
end

usb_proto:register_heuristic("usb.bulk", heuristic)

---------------------------------------------------------------------------------------
-- GPIB calls

local function text_of(tvb, offset, len)
  if len <= 0 then return "" end
  return tvb:raw(offset, len)
end

local function shown(text)
  return (text:gsub("\r", "\\r"):gsub("\n", "\\n"))
end

-- A reply's text, with its reading when it is one number.
local function add_reply(t, tvb, header, length, text)
  local reply = text:gsub("[\r\n]+$", "")
  t:add(G["reply"], tvb(header, length), reply)
  local reading = tonumber(reply:match("^%s*([-+]?[%d.]+[eE][-+]?%d+)") or reply:match("^%s*([-+]?[%d.]+)%s*$") or "")
  if reading then t:add(G["reading"], tvb(header, length), reading) end
end

-- A stream transport's call: open (the URL), clear, send (the message), receive (the
-- reply stored) or close, and its outcome.
local function dissect_stream(tvb, pinfo, t, call, header, length, text)
  local kind = tvb(4, 4):le_int()
  pinfo.cols.protocol = STREAM_KINDS[kind] and STREAM_KINDS[kind]:upper() or "METER"
  t:add_le(G["transport"], tvb(4, 4))
  if call == 8 then t:add_le(G["count"], tvb(8, 4)) end
  if call == 9 then t:add_le(G["capacity"], tvb(8, 4)) end
  t:add_le(G["outcome"], tvb(28, 4))
  t:add_le(G["moved"], tvb(40, 8))
  t:add_le(G["duration"], tvb(48, 4))
  local info = GPIB_CALLS[call]
  if call == 6 and length > 0 then
    t:add(G["url"], tvb(header, length))
    info = info .. " " .. text
  elseif call == 8 then
    t:add(G["command"], tvb(header, length), (text:gsub("\n$", "")))
    info = string.format("send \"%s\"", shown(text))
  elseif call == 9 then
    if length > 0 then add_reply(t, tvb, header, length, text) end
    info = string.format("receive \"%s\"", shown(text))
  end
  local outcome = tvb(28, 4):le_int()
  if outcome ~= 0 then info = info .. ": " .. (STREAM_OUTCOMES[outcome] or tostring(outcome)) end
  return info
end

function gpib_proto.dissector(tvb, pinfo, tree)
  if tvb:len() < 56 then return 0 end
  pinfo.cols.protocol = "GPIB"
  local call = tvb(0, 1):uint()
  local header = tvb(2, 2):le_uint()
  local t = tree:add(gpib_proto, tvb(), call >= 6 and "Meter stream call" or "GPIB call")
  t:add(G["call"], tvb(0, 1))
  if call >= 6 then
    local length = math.min(tvb(52, 4):le_uint(), tvb:len() - header)
    pinfo.cols.info = dissect_stream(tvb, pinfo, t, call, header, length, text_of(tvb, header, length))
    return tvb:len()
  end
  local names = call == 1 and { "board", "pad", "sad", "tmo", "eot", "eos" }
             or call == 5 and { "ud", "v" }
             or (call == 3 or call == 4) and { "ud", "count" } or { "ud" }
  local values = {}
  for i, key in ipairs(names) do
    t:add_le(G[key], tvb(4 * i, 4))
    values[i] = tostring(tvb(4 * i, 4):le_int())
  end
  t:add_le(G["result"], tvb(28, 4))
  local status = t:add_le(G["ibsta"], tvb(32, 4))
  for _, key in ipairs({ "ibsta.err", "ibsta.timo", "ibsta.end", "ibsta.cmpl" }) do status:add_le(G[key], tvb(32, 2)) end
  t:add_le(G["iberr"], tvb(36, 4))
  t:add_le(G["ibcntl"], tvb(40, 8))
  t:add_le(G["duration"], tvb(48, 4))
  local length = math.min(tvb(52, 4):le_uint(), tvb:len() - header)
  local text = text_of(tvb, header, length)
  local info = string.format("%s(%s)", GPIB_CALLS[call] or "?", table.concat(values, ", "))
  if call == 3 then
    t:add(G["command"], tvb(header, length), (text:gsub("\n$", "")))
    info = string.format("ibwrt \"%s\"", shown(text))
  elseif call == 4 and length > 0 then
    add_reply(t, tvb, header, length, text)
    info = string.format("ibrd \"%s\"", shown(text))
  elseif length > 0 then
    t:add(G["data"], tvb(header, length))
  end
  local ibsta = tvb(32, 4):le_uint()
  info = info .. string.format(" ibsta 0x%04x", ibsta)
  if ibsta >= 0x8000 then
    local iberr = tvb(36, 4):le_int()
    info = info .. string.format(" iberr %d (%s)", iberr, GPIB_ERRORS[iberr] or "")
  end
  pinfo.cols.info = info
  return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, gpib_proto)
