-- SPDX-License-Identifier: MIT
-- Wireshark dissector for zelport wire captures (ZELPORT_TRACE=PATH).
--
-- The library writes pcapng with the exported-PDU link type: each packet is one frame the host
-- wrote to the board or one chunk it read, tagged with the dissector's name ("zelport") and the
-- direction. A chunk may hold several frames or part of one, so the bytes of each interface (one
-- per board) and direction are joined again here, in capture order, before frames are decoded.
--
-- Install: copy this file into Wireshark's personal Lua plugin folder (Help > About Wireshark >
-- Folders > Personal Lua Plugins; on Linux ~/.local/lib/wireshark/plugins, on Windows
-- %APPDATA%\Wireshark\plugins), or load it for one run: tshark -X lua_script:zelport.lua -r FILE.

-- Loaded twice (the copy a package installed among the global plugins, and one named with
-- -X lua_script), the first copy serves: Wireshark refuses a second protocol of the same name.
local loaded, earlier = pcall(Dissector.get, "zelport")
if loaded and earlier then return end

local zelport = Proto("zelport", "zelport board wire protocol")

local STX, ETX = 0x02, 0x03
local REQUEST_OVERHEAD, RESPONSE_OVERHEAD = 7, 8
local REQUEST_HEADER, RESPONSE_HEADER = 6, 7
-- No frame the library or the board sends is longer (the library's receive ring holds 8192
-- bytes); a length field saying more marks a false start, and bounds what is held back.
local LONGEST_FRAME = 8192
-- Per packet, at most this many problems are itemised and this many frames shown.
local MAX_PROBLEMS = 16
local MAX_FRAMES = 512

local SNAPSHOT = 0xA0
local commands = {
  [0x01] = "READ_WORD", [0x11] = "WRITE_WORD", [0x02] = "READ_PROTECT", [0x12] = "WRITE_PROTECT",
  [0x21] = "READ_DATA", [0x22] = "WRITE_DATA", [0xA0] = "SNAPSHOT", [0xB0] = "START_AUTO",
  [0xC0] = "STOP_AUTO", [0xF0] = "GET_VERSION",
}
-- Answer data length when the result code is 1 (READ_DATA: 1 to 768; everything else: none).
local answer_data = { [0x01] = 2, [0x02] = 8, [0xF0] = 3 }

local f = {
  direction = ProtoField.string("zelport.direction", "Direction"),
  command = ProtoField.uint8("zelport.command", "Command", base.HEX, commands),
  sequence = ProtoField.uint16("zelport.sequence", "Sequence number", base.DEC),
  status = ProtoField.uint8("zelport.status", "Device status", base.HEX),
  status_auto = ProtoField.bool("zelport.status.auto", "Auto transfer running", 8, nil, 0x01),
  length = ProtoField.uint16("zelport.length", "Length", base.DEC),
  payload = ProtoField.bytes("zelport.payload", "Payload"),
  address = ProtoField.uint16("zelport.address", "Address", base.HEX),
  count = ProtoField.uint16("zelport.count", "Byte count", base.DEC),
  word = ProtoField.uint16("zelport.word", "Word", base.HEX),
  index = ProtoField.uint8("zelport.index", "Protect index", base.DEC),
  entry = ProtoField.bytes("zelport.entry", "Protect entry"),
  interval = ProtoField.uint16("zelport.interval", "Interval", base.DEC),
  block = ProtoField.bytes("zelport.block", "Block"),
  result = ProtoField.uint8("zelport.result", "Result code", base.DEC, { [1] = "ok" }),
  data_length = ProtoField.uint16("zelport.data_length", "Data length", base.DEC),
  version = ProtoField.bytes("zelport.version", "Version bytes"),
  gm = ProtoField.bytes("zelport.gm", "GM"),
  mfr = ProtoField.bytes("zelport.mfr", "MFR"),
  snapshot = ProtoField.bytes("zelport.snapshot", "Snapshot"),
  etx = ProtoField.uint8("zelport.etx", "ETX", base.HEX),
  request_in = ProtoField.framenum("zelport.request_in", "Request in", base.NONE, frametype.REQUEST),
  response_in = ProtoField.framenum("zelport.response_in", "Answer in", base.NONE, frametype.RESPONSE),
  time = ProtoField.relative_time("zelport.time", "Answer time"),
  reassembled = ProtoField.bool("zelport.reassembled", "Joined from several packets"),
  partial = ProtoField.uint16("zelport.partial", "Bytes held for the next packet", base.DEC),
  stray = ProtoField.bytes("zelport.stray", "Bytes outside a frame"),
}
zelport.fields = f

local e = {
  bad_etx = ProtoExpert.new("zelport.bad_etx", "Frame does not end in ETX", expert.group.MALFORMED, expert.severity.ERROR),
  too_long = ProtoExpert.new("zelport.too_long", "Length field past any frame", expert.group.MALFORMED, expert.severity.ERROR),
  unknown = ProtoExpert.new("zelport.unknown_command", "Unknown command", expert.group.MALFORMED, expert.severity.WARN),
  shape = ProtoExpert.new("zelport.bad_shape", "Answer has the wrong shape for its command", expert.group.MALFORMED, expert.severity.WARN),
  partial = ProtoExpert.new("zelport.partial_frame", "Frame continues past this packet", expert.group.SEQUENCE, expert.severity.NOTE),
  stray = ProtoExpert.new("zelport.stray_bytes", "Bytes outside a frame", expert.group.MALFORMED, expert.severity.WARN),
  more = ProtoExpert.new("zelport.more_problems", "More problems in this packet are not itemised", expert.group.MALFORMED, expert.severity.WARN),
  no_request = ProtoExpert.new("zelport.no_request", "Answer to no request in the capture", expert.group.SEQUENCE, expert.severity.NOTE),
}
zelport.experts = { e.bad_etx, e.too_long, e.unknown, e.shape, e.partial, e.stray, e.more, e.no_request }

local interface_id = Field.new("frame.interface_id")
local frame_time = Field.new("frame.time_epoch")

-- Built on the first, in-order pass over the capture, then only read: per stream (interface and
-- direction) the bytes held back, per packet what it decoded to, per interface the requests by
-- sequence number.
local held, decoded, requests

function zelport.init()
  held, decoded, requests = {}, {}, {}
end

local function u16(s, i) return s:byte(i) * 256 + s:byte(i + 1) end

-- Splits `bytes` (the stream's held bytes followed by this packet's) into items: complete frames,
-- problems and stray bytes (positions into `bytes`, 1-based). Returns the items and the bytes to
-- hold for the next packet of the stream: a frame that has not ended yet.
local function split(bytes, to_board)
  local items, at, n = {}, 1, #bytes
  local header = to_board and REQUEST_HEADER or RESPONSE_HEADER
  local overhead = to_board and REQUEST_OVERHEAD or RESPONSE_OVERHEAD
  local length_at = to_board and 5 or 6
  -- The last byte a frame item covers: bytes up to it are not stray, even where a frame without
  -- ETX is searched again for frames that begin inside it.
  local covered = 0
  local function stray(first, last)
    if first <= covered then first = covered + 1 end
    if first <= last then items[#items + 1] = { kind = "stray", first = first, last = last } end
  end
  while at <= n and #items < MAX_FRAMES do
    local stx = bytes:find("\2", at, true)
    if stx == nil then
      stray(at, n)
      break
    end
    if stx > at then stray(at, stx - 1) end
    if n - stx + 1 < header then
      return items, bytes:sub(stx)
    end
    local size = u16(bytes, stx + length_at - 1) + overhead
    if size > LONGEST_FRAME then
      items[#items + 1] = { kind = "too_long", first = stx, last = stx + header - 1, size = size }
      if stx + header - 1 > covered then covered = stx + header - 1 end
      at = stx + 1
    elseif stx + size - 1 > n then
      return items, bytes:sub(stx)
    else
      items[#items + 1] = { kind = "frame", first = stx, last = stx + size - 1 }
      if stx + size - 1 > covered then covered = stx + size - 1 end
      if bytes:byte(stx + size - 1) == ETX then
        at = stx + size
      else
        -- A torn frame ran into what came after it: the next frame may begin inside it.
        at = stx + 1
      end
    end
  end
  return items, ""
end

local function summary_of(cmd, to_board, seq)
  local name = commands[cmd] or string.format("0x%02X", cmd)
  if cmd == SNAPSHOT and not to_board then return "SNAPSHOT" end
  return string.format("%s %s #%d", name, to_board and "request" or "answer", seq)
end

-- Decodes the fields of a request's payload.
local function request_fields(tree, cmd, p, len)
  if len == 0 then return end
  if cmd == 0x01 and len == 2 then
    tree:add(f.address, p(0, 2))
  elseif cmd == 0x11 and len == 4 then
    tree:add(f.address, p(0, 2))
    tree:add(f.word, p(2, 2))
  elseif cmd == 0x02 and len == 1 then
    tree:add(f.index, p(0, 1))
  elseif cmd == 0x12 and len == 9 then
    tree:add(f.index, p(0, 1))
    tree:add(f.entry, p(1, 8))
  elseif cmd == 0x21 and len == 4 then
    tree:add(f.address, p(0, 2))
    tree:add(f.count, p(2, 2))
  elseif cmd == 0x22 and len >= 4 then
    tree:add(f.address, p(0, 2))
    tree:add(f.count, p(2, 2))
    if len > 4 then tree:add(f.block, p(4, len - 4)) end
  elseif cmd == 0xB0 and len == 2 then
    tree:add(f.interval, p(0, 2))
  else
    tree:add(f.payload, p(0, len))
  end
end

-- Decodes an answer's body; returns a short text for the Info column.
local function answer_fields(tree, problem, cmd, b, len)
  if cmd == SNAPSHOT then
    if len == 520 then
      tree:add(f.gm, b(0, 512))
      tree:add(f.mfr, b(512, 8))
    elseif len > 0 then
      tree:add(f.snapshot, b(0, len))
    end
    if len ~= 520 and len ~= 384 then problem(tree, e.shape) end
    return ""
  end
  if len == 0 then
    problem(tree, e.shape, "Answer without a result code")
    return ""
  end
  local result = b(0, 1):uint()
  tree:add(f.result, b(0, 1))
  local data = len - 1
  tree:add(f.data_length, data)
  if data > 0 then
    local d = b(1, data)
    if cmd == 0x01 and data == 2 then
      tree:add(f.word, d)
    elseif cmd == 0x02 and data == 8 then
      tree:add(f.entry, d)
    elseif cmd == 0xF0 and data == 3 then
      tree:add(f.version, d)
    else
      tree:add(f.block, d)
    end
  end
  local expected = answer_data[cmd] or 0
  local well_formed
  if result ~= 1 then
    well_formed = data == 0
  elseif cmd == 0x21 then
    well_formed = data >= 1 and data <= 768
  else
    well_formed = data == expected
  end
  if not well_formed then problem(tree, e.shape) end
  return result == 1 and "" or string.format(" result %d", result)
end

-- Adds one complete frame; `t` is a Tvb holding exactly the frame.
local function add_frame(tree, problem, t, to_board, link)
  local size = t:len()
  local cmd = t(1, 1):uint()
  local seq = t(2, 2):uint()
  local text = summary_of(cmd, to_board, seq)
  local ft = tree:add(zelport, t(), text)
  ft:add(f.direction, to_board and "to board" or "from board")
  ft:add(f.command, t(1, 1))
  if not (cmd == SNAPSHOT and not to_board) then ft:add(f.sequence, t(2, 2)) end
  if commands[cmd] == nil then problem(ft, e.unknown, string.format("Unknown command 0x%02X", cmd)) end
  local extra = ""
  if to_board then
    local len = t(4, 2):uint()
    ft:add(f.length, t(4, 2))
    request_fields(ft, cmd, t(REQUEST_HEADER, len), len)
  else
    local st = ft:add(f.status, t(4, 1))
    st:add(f.status_auto, t(4, 1))
    local len = t(5, 2):uint()
    ft:add(f.length, t(5, 2))
    if len > 0 then
      extra = answer_fields(ft, problem, cmd, t(RESPONSE_HEADER, len), len)
    else
      extra = answer_fields(ft, problem, cmd, nil, 0)
    end
  end
  local etx = t(size - 1, 1)
  ft:add(f.etx, etx)
  if etx:uint() ~= ETX then
    problem(ft, e.bad_etx)
    text = text .. " [bad ETX]"
  end
  if link ~= nil then
    if link.request_in then
      ft:add(f.request_in, link.request_in):set_generated()
      ft:add(f.time, link.time):set_generated()
    elseif link.response_in then
      ft:add(f.response_in, link.response_in):set_generated()
    elseif link.orphan then
      problem(ft, e.no_request)
    end
  end
  return text .. extra
end

-- First pass: joins the packet's bytes to what its stream held, splits them into frames and links
-- answers to requests. The result is kept per packet number so that later passes show the same.
local function first_pass(tvb, pinfo, iface, to_board)
  local key = iface .. (to_board and ">" or "<")
  local before = held[key] or ""
  local bytes = before .. tvb:raw()
  local items, rest = split(bytes, to_board)
  local now = frame_time()
  now = now and now.value or NSTime.new(0, 0)
  requests[iface] = requests[iface] or {}
  local by_seq = requests[iface]
  for _, item in ipairs(items) do
    if item.first <= #before then
      -- The item begins in bytes an earlier packet held: it is shown from a copy.
      item.bytes = bytes:sub(item.first, item.last)
    end
    if item.kind == "frame" then
      local cmd = bytes:byte(item.first + 1)
      local seq = u16(bytes, item.first + 2)
      if to_board then
        local request = { number = pinfo.number, time = now }
        by_seq[seq] = request
        item.link = request
      elseif cmd ~= SNAPSHOT then
        local request = by_seq[seq]
        if request ~= nil and request.response_in == nil then
          request.response_in = pinfo.number
          item.link = { request_in = request.number, time = now - request.time }
        else
          item.link = { orphan = true }
        end
      end
    end
  end
  held[key] = rest
  return { items = items, base = #before, held = #rest }
end

function zelport.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "zelport"
  local to_board = pinfo.p2p_dir == 0
  local id = interface_id()
  local iface = id and id.value or 0
  local record = decoded[pinfo.number]
  if record == nil then
    record = first_pass(tvb, pinfo, iface, to_board)
    decoded[pinfo.number] = record
  end

  local info, problems = {}, 0
  local root
  -- Every problem of the packet goes through here, so a packet of garbage itemises a few.
  local function problem(item_tree, which, text)
    problems = problems + 1
    if problems <= MAX_PROBLEMS then
      if text then item_tree:add_proto_expert_info(which, text) else item_tree:add_proto_expert_info(which) end
    elseif problems == MAX_PROBLEMS + 1 then
      root:add_proto_expert_info(e.more)
    end
  end
  root = tree:add(zelport, tvb(), string.format("zelport, %s, %d bytes", to_board and "to board" or "from board", tvb:len()))
  for _, item in ipairs(record.items) do
    local t
    if item.bytes ~= nil then
      t = ByteArray.new(item.bytes, true):tvb("Joined frame")
    else
      t = tvb(item.first - record.base - 1, item.last - item.first + 1):tvb()
    end
    if item.kind == "frame" then
      local link = item.link
      if link ~= nil and link.number ~= nil then
        -- A request: its answer, once the first pass has seen it.
        link = { response_in = link.response_in }
      end
      local text = add_frame(root, problem, t, to_board, link)
      if item.bytes ~= nil then root:add(f.reassembled, true):set_generated() end
      info[#info + 1] = text
    elseif item.kind == "stray" then
      local st = root:add(f.stray, t())
      problem(st, e.stray, string.format("%d bytes outside a frame", t:len()))
    elseif item.kind == "too_long" then
      local st = root:add(f.stray, t())
      problem(st, e.too_long, string.format("STX with a frame length of %d bytes", item.size))
      if problems <= MAX_PROBLEMS then info[#info + 1] = "[length too long]" end
    end
  end
  if record.held > 0 then
    local pt = root:add(f.partial, record.held):set_generated()
    problem(pt, e.partial)
    info[#info + 1] = string.format("[%d bytes of a frame continue]", record.held)
  end
  pinfo.cols.info = #info > 0 and table.concat(info, ", ") or "(no frame)"
  return tvb:len()
end
