-- Marrowick Audio inside a real Ardour session, headless (ardour7-lua, Dummy backend).
--
--   ardour7-lua ardour-session.lua MODE SESSION_FOLDER TARGET DECOY SETTINGS_FILE
--
-- The Dummy backend's "DC -6dBFS (+.5)" input feeds the track a constant 0.5. The target
-- (a test plug-in with audio="parameter") replaces it with the value of its Gain parameter,
-- the decoy (audio="dc") with its dcLevel; both are read from the bundles' testtarget.xml.
-- So the track's peak meter tells which plug-in ran and where its parameter stands.
--
-- MODE create: new session, Marrowick on the track, the target opened from the settings file,
--   Slot 1 moved, saved; the settings file then names the decoy, so only the saved state can
--   bring the target back when the session is reopened in the same process.
-- MODE reopen: the saved session loaded by a fresh process; then Slot 1 moved again.
--
-- Each check prints "ok - ..." or "FAIL - ..."; the script fails (exit status 1) if any failed.

local mode, sessionFolder, targetBundle, decoyBundle, settingsFile = arg[1], arg[2], arg[3], arg[4], arg[5]
assert (mode == "create" or mode == "reopen", "usage: MODE SESSION_FOLDER TARGET DECOY SETTINGS_FILE")
assert (sessionFolder and targetBundle and decoyBundle and settingsFile, "missing arguments")

local sessionName = "marrowick"
local trackName = "DC"
local slotValue = 0.75       -- Slot 1 before saving
local reopenedSlotValue = 0.35 -- Slot 1 after reopening
local toleranceDb = 0.05
local waitSeconds = 30

local passed, failed = 0, 0

local function check (condition, what)
	if condition then
		passed = passed + 1
		print ("ok - " .. what)
	else
		failed = failed + 1
		print ("FAIL - " .. what)
	end
	return condition
end

local function readFile (path)
	local file = io.open (path, "rb")
	if not file then return nil end
	local text = file:read ("a")
	file:close ()
	return text
end

local function writeFile (path, text)
	local file = assert (io.open (path, "wb"))
	file:write (text)
	file:close ()
end

local function configuredNumber (bundle, attribute)
	local xml = readFile (bundle .. "/Contents/Resources/testtarget.xml") or ""
	return assert (tonumber (xml:match (attribute .. '="([%d%.]+)"')), bundle .. ": no " .. attribute .. " in testtarget.xml")
end

local targetDefault = configuredNumber (targetBundle, "default")
local decoyLevel = configuredNumber (decoyBundle, "dcLevel")

local function db (gain) return 20 * math.log (gain, 10) end
local function fmt (level) return string.format ("%.2f dBFS", level) end

local function seconds () return ARDOUR.LuaAPI.monotonic_time () / 1e6 end

local function meterLevels (route)
	local meter = route:peak_meter ()
	return meter:meter_level (0, ARDOUR.MeterType.MeterPeak), meter:meter_level (1, ARDOUR.MeterType.MeterPeak)
end

-- Polls the track's meter until both channels read `expected` (dBFS) three times in a row,
-- since the target runs only once the plug-in has loaded it on its own message thread.
local function waitForLevel (route, expected, what)
	local start = seconds ()
	local inARow = 0
	local left, right
	repeat
		left, right = meterLevels (route)
		if math.abs (left - expected) <= toleranceDb and math.abs (right - expected) <= toleranceDb then
			inARow = inARow + 1
		else
			inARow = 0
		end
		if inARow == 3 then break end
		sleep (0.05)
	until seconds () - start > waitSeconds

	local waited = seconds () - start
	check (inARow == 3, string.format ("%s: meter %s / %s, expected %s (after %.2f s)", what, fmt (left), fmt (right), fmt (expected), waited))
	return waited
end

-- Standard base64, as Ardour stores a VST3 plug-in's state in the session file.
local function decodeBase64 (text)
	local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
	local bytes, bits, count = {}, 0, 0
	for c in text:gmatch ("[%w%+/]") do
		bits = (bits << 6) | (alphabet:find (c, 1, true) - 1)
		count = count + 6
		if count >= 8 then
			count = count - 8
			bytes[#bytes + 1] = string.char ((bits >> count) & 0xff)
		end
	end
	return table.concat (bytes)
end

-- The framework's MemoryBlock text ("size.chars"): six bits a character, least significant first.
local function decodeMemoryBlockText (text)
	local size, encoded = text:match ("^%s*(%d+)%.(%S*)")
	if not size then return nil end
	local alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
	local bytes, bits, count = {}, 0, 0
	for c in encoded:gmatch (".") do
		local index = alphabet:find (c, 1, true)
		if not index then return nil end
		bits = bits | ((index - 1) << count)
		count = count + 6
		while count >= 8 and #bytes < tonumber (size) do
			bytes[#bytes + 1] = string.char (bits & 0xff)
			bits = bits >> 8
			count = count - 8
		end
	end
	return table.concat (bytes)
end

-- What Ardour saved for the plug-in: the bundle, the target's own state and the slot bindings.
local function checkSavedChunk ()
	local session = readFile (sessionFolder .. "/" .. sessionName .. ".ardour") or ""
	local chunk = decodeBase64 (session:match ("<chunk>(.-)</chunk>") or "")
	local marrowick = chunk:match ("<Marrowick.-</Marrowick>") or ""
	check (marrowick ~= "", "the session file holds Marrowick's state chunk")
	check (marrowick:find ('bundle="' .. targetBundle .. '"', 1, true) ~= nil, "the saved state names the target bundle")
	check (marrowick:match ('<Slot index="0" id="[^"]+"') ~= nil, "the saved state binds Slot 1")
	local hosted = decodeMemoryBlockText (marrowick:match ("<Hosted>(.-)</Hosted>") or "") or ""
	-- The framework's VST3 hosting wraps the target's own chunk in one more layer.
	local component = decodeMemoryBlockText (hosted:match ("<IComponent>(.-)</IComponent>") or "") or ""
	local gain = tonumber (component:match ('<parameter id="gain" value="([^"]+)"') or "")
	check (gain ~= nil and math.abs (gain - slotValue) < 1e-4,
	       string.format ("the saved state holds the target's own state with Gain %s", tostring (gain)))
end

local function setUpEngine ()
	ARDOUR.config ():set_hide_dummy_backend (false)
	local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
	assert (not backend:isnil (), "no Dummy backend")
	assert (backend:set_device_name ("DC -6dBFS (+.5)") == 0, "no DC input on the Dummy backend")
end

local function closeSession ()
	-- Every Lua reference into the session must be gone first, or a later close hangs.
	collectgarbage ()
	close_session ()
end

local function marrowickOn (route)
	local processor = route:nth_plugin (0)
	if processor:isnil () then return nil end
	return processor
end

local function buildSession ()
	assert (create_session (sessionFolder, sessionName, 48000), "cannot create the session")
	print (string.format ("session created in %s (Dummy backend, DC input)", sessionFolder))

	local track = Session:new_audio_track (2, 2, nil, 1, trackName, -1, ARDOUR.TrackMode.Normal, true):front ()
	track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
	waitForLevel (track, db (0.5), "the DC input reaches the track without a plug-in")

	local processor = ARDOUR.LuaAPI.new_plugin (Session, "Marrowick Audio", ARDOUR.PluginType.VST3, "")
	if not check (not processor:isnil (), "Ardour creates Marrowick Audio (found by the VST3 scan)") then return end
	local added = seconds ()
	check (track:add_processor_by_index (processor, 0, nil, true) == 0, "Marrowick Audio inserted on the track")

	waitForLevel (track, db (targetDefault), "the target remembered in the settings file runs at its default Gain")
	print (string.format ("target running %.2f s after the insert", seconds () - added))
	print ("Ardour names Marrowick's first parameter: " .. processor:to_insert ():plugin (0):parameter_label (0))

	check (ARDOUR.LuaAPI.set_processor_param (processor, 0, slotValue), "Slot 1 set to " .. slotValue)
	waitForLevel (track, db (slotValue), "the target's Gain follows Slot 1")

	check (Session:save_state ("", false, false, false, false, false) == 0, "session saved")
	checkSavedChunk ()
end

local function checkReopened (moveSlot)
	local track = Session:route_by_name (trackName)
	if not check (not track:isnil (), "the track is back") then return end
	local processor = marrowickOn (track)
	if not check (processor ~= nil and processor:name () == "Marrowick Audio", "Marrowick Audio is back on the track") then return end

	waitForLevel (track, db (slotValue), "the saved target runs with its saved Gain (not the decoy at " .. fmt (db (decoyLevel)) .. ")")
	local value = ARDOUR.LuaAPI.get_processor_param (processor, 0, true)
	check (math.abs (value - slotValue) < 1e-4, string.format ("Ardour reads Slot 1 as %.4f", value))

	if moveSlot then
		check (ARDOUR.LuaAPI.set_processor_param (processor, 0, reopenedSlotValue), "Slot 1 set to " .. reopenedSlotValue)
		waitForLevel (track, db (reopenedSlotValue), "the restored Slot 1 still drives the target's Gain")
	end
end

local function run (what, body)
	local ok, message = pcall (body)
	if not ok then check (false, what .. ": " .. tostring (message)) end
	closeSession ()
	print ("session closed")
end

setUpEngine ()

if mode == "create" then
	run ("building the session", buildSession)

	writeFile (settingsFile, '<MarrowickSettings target="' .. decoyBundle .. '"/>\n')
	print ("the settings file now names the decoy")

	run ("reopening in the same process", function ()
		assert (load_session (sessionFolder, sessionName), "cannot load the session")
		print ("session reopened in the same process")
		checkReopened (false)
	end)
else
	run ("reopening in a new process", function ()
		assert (load_session (sessionFolder, sessionName), "cannot load the session")
		print ("session reopened by a new process")
		checkReopened (true)
	end)
end

print (string.format ("ardour7-lua %s: %d passed, %d failed", mode, passed, failed))
if failed > 0 then error ("some checks failed") end
