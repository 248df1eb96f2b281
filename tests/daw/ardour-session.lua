-- Marrowick inside a real Ardour session, headless (ardour7-lua, Dummy backend).
--
--   ardour7-lua ardour-session.lua BUILD MODE SESSION_FOLDER TARGET DECOY SETTINGS_FILE
--
-- BUILD audio: Marrowick Audio on an audio track. The Dummy backend's "DC -6dBFS (+.5)" input
--   feeds the track a constant 0.5; the target (a test plug-in with audio="parameter") replaces
--   it with the value of its Gain parameter, the decoy (audio="dc") with its dcLevel.
-- BUILD instrument: Marrowick Instrument on a MIDI track that plays a region of a few notes.
--   The target (audio="notes") writes its Gain while a note is held, the decoy its dcLevel.
-- Both read their behaviour from the bundles' testtarget.xml, so the track's peak meter tells
-- which plug-in ran and where its parameter stands.
--
-- MODE create: new session, Marrowick on the track, the target opened from the settings file,
--   Slot 1 moved, saved; the settings file then names the decoy, so only the saved state can
--   bring the target back when the session is reopened in the same process.
-- MODE reopen: the saved session loaded by a fresh process; then Slot 1 moved again.
-- MODE crash: as create, with the settings file turning ISOLATE on, so the target runs in
--   Marrowick's helper process; then the target is rebuilt into a build that crashes in its
--   audio callback. Ardour must play on, the track dry (the DC input) or silent (no
--   instrument), and the session saved after the crash must still hold the target's state
--   and bindings. A reopen after it, with the build fixed, must restore them.
--
-- Each check prints "ok - ..." or "FAIL - ..."; the script fails (exit status 1) if any failed.

local build, mode, sessionFolder, targetBundle, decoyBundle, settingsFile = arg[1], arg[2], arg[3], arg[4], arg[5], arg[6]
local usage = "usage: audio|instrument create|reopen|crash SESSION_FOLDER TARGET DECOY SETTINGS_FILE"
assert (build == "audio" or build == "instrument", usage)
assert (mode == "create" or mode == "reopen" or mode == "crash", usage)
assert (sessionFolder and targetBundle and decoyBundle and settingsFile, usage)

local sessionName = "marrowick"
local slotValue = 0.75       -- Slot 1 before saving
local reopenedSlotValue = 0.35 -- Slot 1 after reopening
local toleranceDb = 0.05
local silenceDb = -40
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

-- A MIDI track's meter shows its MIDI streams first; the audio channels follow them.
local function meterLevels (route)
	local meter = route:peak_meter ()
	local first = meter:input_streams ():n_midi ()
	return meter:meter_level (first, ARDOUR.MeterType.MeterPeak), meter:meter_level (first + 1, ARDOUR.MeterType.MeterPeak)
end

--==============================================================================
-- Polls the track's meter until both channels read `expected` (dBFS) three times in a row,
-- since the target runs only once the plug-in has loaded it on its own message thread.
-- flow.keepSounding () is called before each reading.
-- An `expected` of silence means below silenceDb.
local silence = -math.huge

local function reads (level, expected)
	if expected == silence then return level < silenceDb end
	return math.abs (level - expected) <= toleranceDb
end

local function waitForLevel (flow, route, expected, what)
	local start = seconds ()
	local inARow = 0
	local left, right
	repeat
		flow.keepSounding ()
		left, right = meterLevels (route)
		if reads (left, expected) and reads (right, expected) then
			inARow = inARow + 1
		else
			inARow = 0
		end
		if inARow == 3 then break end
		sleep (0.05)
	until seconds () - start > waitSeconds

	local waited = seconds () - start
	check (inARow == 3, string.format ("%s: meter %s / %s, expected %s (after %.2f s)", what, fmt (left), fmt (right),
	                                   expected == silence and "silence" or fmt (expected), waited))
	return waited
end

-- Reads the meter for `duration` seconds: every reading must be `expected`. A build that
-- crashes a while after it starts fails this where a first reading would pass.
local function holdsLevel (flow, route, expected, duration, what)
	local start = seconds ()
	local readings, misses, left, right = 0, 0
	repeat
		flow.keepSounding ()
		left, right = meterLevels (route)
		readings = readings + 1
		if not (reads (left, expected) and reads (right, expected)) then misses = misses + 1 end
		sleep (0.05)
	until seconds () - start > duration

	check (misses == 0, string.format ("%s: %s in %d of %d readings over %.0f s (last %s / %s)", what, fmt (expected),
	                                   readings - misses, readings, duration, fmt (left), fmt (right)))
end

local function stopTransport ()
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	local start = seconds ()
	while Session:transport_rolling () and seconds () - start < waitSeconds do sleep (0.05) end
end

--==============================================================================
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
local function checkSavedChunk (isolated)
	local session = readFile (sessionFolder .. "/" .. sessionName .. ".ardour") or ""
	local chunk = decodeBase64 (session:match ("<chunk>(.-)</chunk>") or "")
	local marrowick = chunk:match ("<Marrowick.-</Marrowick>") or ""
	check (marrowick ~= "", "the session file holds Marrowick's state chunk")
	check (marrowick:match ('^<Marrowick[^>]- isolate="' .. (isolated and "1" or "0") .. '"') ~= nil,
	       "the saved state has ISOLATE " .. (isolated and "on" or "off"))
	check (marrowick:find ('bundle="' .. targetBundle .. '"', 1, true) ~= nil, "the saved state names the target bundle")
	check (marrowick:match ('<Slot index="0" id="[^"]+"') ~= nil, "the saved state binds Slot 1")
	local hosted = decodeMemoryBlockText (marrowick:match ("<Hosted>(.-)</Hosted>") or "") or ""
	-- The framework's VST3 hosting wraps the target's own chunk in one more layer.
	local component = decodeMemoryBlockText (hosted:match ("<IComponent>(.-)</IComponent>") or "") or ""
	local gain = tonumber (component:match ('<parameter id="gain" value="([^"]+)"') or "")
	check (gain ~= nil and math.abs (gain - slotValue) < 1e-4,
	       string.format ("the saved state holds the target's own state with Gain %s", tostring (gain)))
end

--==============================================================================
-- What differs between the builds: the plug-in, the track it sits on (makeTrack), what
-- keeps the track sounding while a level is awaited (keepSounding) and, for the instrument,
-- a check that the sound follows the notes (checkNotes).
local flows = {}

flows.audio = {
	pluginName = "Marrowick Audio",
	trackName = "DC",
	keepSounding = function () end, -- the DC input never stops
	dryLevel = db (0.5),             -- the DC input, with no target to replace it
}

function flows.audio.makeTrack (flow)
	local track = Session:new_audio_track (2, 2, nil, 1, flow.trackName, -1, ARDOUR.TrackMode.Normal, true):front ()
	track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
	waitForLevel (flow, track, db (0.5), "the DC input reaches the track without a plug-in")
	return track
end

flows.instrument = {
	pluginName = "Marrowick Instrument",
	trackName = "Notes",
	lastRollRequest = -math.huge,
	dryLevel = silence, -- notes, with no instrument to play them
}

-- The MIDI region: three notes of two beats with two-beat gaps, and two silent beats at its
-- end. At Ardour's default 120 bpm a note lasts a second.
local notes = { { beat = 0, pitch = 60 }, { beat = 4, pitch = 64 }, { beat = 8, pitch = 67 } }
local noteBeats, regionBeats = 2, 12

-- The notes and the region's end in samples; beats are quarter notes, at the session's tempo.
local function noteTimes ()
	local tempo = Temporal.TempoMap.read ():tempo_at (Temporal.timepos_t (0)):quarter_notes_per_minute ()
	local samplesPerBeat = Session:nominal_sample_rate () * 60 / tempo
	local times = { regionEnd = math.floor (regionBeats * samplesPerBeat) }
	for i, note in ipairs (notes) do
		times[i] = { start = note.beat * samplesPerBeat, finish = (note.beat + noteBeats) * samplesPerBeat }
	end
	return times
end

-- A MIDI track fed by nothing but its region. Ardour's Lua has no call that makes an empty
-- MIDI region, but bouncing the still empty track makes one, and its model takes notes.
function flows.instrument.makeTrack (flow)
	local midi, audio = ARDOUR.DataType ("midi"), ARDOUR.DataType ("audio")
	local track = Session:new_midi_track (ARDOUR.ChanCount (midi, 1), ARDOUR.ChanCount (audio, 2), true, ARDOUR.PluginInfo (), nil, nil,
	                                      1, flow.trackName, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false):front ():to_track ()
	local region = track:bounce_range (0, noteTimes ().regionEnd, ARDOUR.InterThreadInfo (), track:main_outs (), false, "notes", false)
	assert (not region:isnil (), "bouncing the empty MIDI track made no region")

	local model = region:to_midiregion ():midi_source (0):model ()
	local command = model:new_note_diff_command ("notes")
	for _, note in ipairs (notes) do
		command:add (ARDOUR.LuaAPI.new_noteptr (1, Temporal.Beats (note.beat, 0), Temporal.Beats (noteBeats, 0), note.pitch, 100))
	end
	model:apply_command (Session, command)
	track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false, 0, 0, false)
	check (track:playlist ():region_list ():size () == 1, "the MIDI region is on the track")
	return track
end

-- Plays the region from its start to its end again whenever the transport has stopped, so
-- that a note is held every two beats. A roll just requested may not have started yet.
function flows.instrument.keepSounding ()
	local flow = flows.instrument
	if Session:transport_rolling () or seconds () - flow.lastRollRequest < 1 then return end
	Session:request_bounded_roll (0, noteTimes ().regionEnd)
	flow.lastRollRequest = seconds ()
end

-- Plays the region once, from its start to a second past its end, and reads the meter
-- against the playhead: `expected` while each note is held, silence between the notes and
-- after the last. Readings within `settle` of a note's start or end are not judged, since
-- the meter shows the block before the playhead and falls off at its configured rate; nor is
-- a reading during which the engine ran a block, as its meter and playhead may then disagree.
function flows.instrument.checkNotes (route, expected, what)
	local times = noteTimes ()
	local sampleRate = Session:nominal_sample_rate ()
	local settle = 0.3 * sampleRate
	local passEnd = times.regionEnd + sampleRate

	-- What each stretch of the timeline must show, and what the meter showed there.
	local stretches = {}
	for i, note in ipairs (times) do
		local silentUntil = times[i + 1] and times[i + 1].start or passEnd
		stretches[#stretches + 1] = { from = note.start + settle, to = note.finish - settle, sounding = true, name = "note " .. i, readings = 0, misses = 0, wrong = {} }
		stretches[#stretches + 1] = { from = note.finish + settle, to = silentUntil, sounding = false, name = "after note " .. i, readings = 0, misses = 0, wrong = {} }
	end

	local function judge (position, left, right)
		for _, stretch in ipairs (stretches) do
			if position >= stretch.from and position < stretch.to then
				local asExpected
				if stretch.sounding then
					asExpected = reads (left, expected) and reads (right, expected)
				else
					asExpected = left < silenceDb and right < silenceDb
				end
				stretch.readings = stretch.readings + 1
				if not asExpected then
					stretch.misses = stretch.misses + 1
					if #stretch.wrong < 3 then
						stretch.wrong[#stretch.wrong + 1] = string.format ("%s / %s at %.2f s", fmt (left), fmt (right), position / sampleRate)
					end
				end
			end
		end
	end

	stopTransport ()
	Session:request_bounded_roll (0, passEnd)
	local start, position = seconds (), 0
	repeat
		sleep (0.02)
		position = Session:transport_sample ()
		local left, right = meterLevels (route)
		if Session:transport_rolling () and Session:transport_sample () == position then judge (position, left, right) end
	until (position >= passEnd and not Session:transport_rolling ()) or seconds () - start > waitSeconds

	for _, stretch in ipairs (stretches) do
		check (stretch.readings > 0 and stretch.misses == 0,
		       string.format ("%s, %s: %s in %d of %d readings%s", what, stretch.name,
		                      stretch.sounding and expected ~= silence and fmt (expected) or "silence",
		                      stretch.readings - stretch.misses, stretch.readings,
		                      stretch.misses > 0 and " (" .. table.concat (stretch.wrong, ", ") .. ")" or ""))
	end
end

--==============================================================================
local function setUpEngine ()
	ARDOUR.config ():set_hide_dummy_backend (false)
	-- By default a peak meter falls 13.3 dB a second, so the end of a note would take seconds
	-- to read as silence; at 300 dB a second it is below -40 dBFS within an eighth of a second.
	ARDOUR.config ():set_meter_falloff (300)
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

local function buildSession (flow, isolated)
	assert (create_session (sessionFolder, sessionName, 48000), "cannot create the session")
	print (string.format ("session created in %s (Dummy backend, DC input)", sessionFolder))

	local track = flow.makeTrack (flow)

	local processor = ARDOUR.LuaAPI.new_plugin (Session, flow.pluginName, ARDOUR.PluginType.VST3, "")
	if not check (not processor:isnil (), "Ardour creates " .. flow.pluginName .. " (found by the VST3 scan)") then return end
	local added = seconds ()
	check (track:add_processor_by_index (processor, 0, nil, true) == 0, flow.pluginName .. " inserted on the track")

	waitForLevel (flow, track, db (targetDefault), "the target remembered in the settings file runs at its default Gain")
	print (string.format ("target running %.2f s after the insert", seconds () - added))
	print ("Ardour names Marrowick's first parameter: " .. processor:to_insert ():plugin (0):parameter_label (0))

	check (ARDOUR.LuaAPI.set_processor_param (processor, 0, slotValue), "Slot 1 set to " .. slotValue)
	waitForLevel (flow, track, db (slotValue), "the target's Gain follows Slot 1")
	if flow.checkNotes then flow.checkNotes (track, db (slotValue), "one pass over the region") end

	stopTransport ()
	check (Session:save_state ("", false, false, false, false, false) == 0, "session saved")
	checkSavedChunk (isolated)
	return track
end

-- The target's next build lands: its behaviour written, its binary touched, as a compiler's
-- output does. `attributes` go into its testtarget.xml; none makes it the plain build again.
local function rebuildTarget (attributes)
	local configFile = targetBundle .. "/Contents/Resources/testtarget.xml"
	local config = (readFile (configFile) or ""):gsub (' failIn="[^"]*" failAfterBlocks="[^"]*"', "")
	writeFile (configFile, (config:gsub ("<testtarget", "<testtarget" .. attributes, 1)))
	local binary = targetBundle .. "/Contents/x86_64-linux/" .. targetBundle:match ("([^/]+)%.vst3$") .. ".so"
	assert (os.execute ('touch "' .. binary .. '"'), "cannot touch " .. binary)
end

-- With ISOLATE on, a build that crashes while it plays takes only the helper down: Ardour
-- plays on, the track dry, and a save keeps what the crashed build was given.
local function crashSession (flow)
	local track = buildSession (flow, true)
	if not track then return end

	rebuildTarget (' failIn="block" failAfterBlocks="20"')
	print ("target rebuilt into a build that crashes in its audio callback")
	local what = "after the crash Ardour plays on, the track " .. (flow.dryLevel == silence and "silent" or "dry")
	waitForLevel (flow, track, flow.dryLevel, what)

	-- An instrument is silent between its notes anyway: only a pass over them, once the new
	-- build has surely loaded and crashed, tells.
	local start = seconds ()
	while seconds () - start < 4 do
		flow.keepSounding ()
		sleep (0.05)
	end
	if flow.checkNotes then
		flow.checkNotes (track, silence, what .. ", a pass over the region")
	else
		holdsLevel (flow, track, flow.dryLevel, 2, what)
	end

	stopTransport ()
	check (Session:save_state ("", false, false, false, false, false) == 0, "session saved after the crash")
	checkSavedChunk (true)
	rebuildTarget ("")
	print ("target rebuilt into a fixed build")
end

local function checkReopened (flow, moveSlot)
	local track = Session:route_by_name (flow.trackName)
	if not check (not track:isnil (), "the track is back") then return end
	local processor = marrowickOn (track)
	if not check (processor ~= nil and processor:name () == flow.pluginName, flow.pluginName .. " is back on the track") then return end

	waitForLevel (flow, track, db (slotValue), "the saved target runs with its saved Gain (not the decoy at " .. fmt (db (decoyLevel)) .. ")")
	local value = ARDOUR.LuaAPI.get_processor_param (processor, 0, true)
	check (math.abs (value - slotValue) < 1e-4, string.format ("Ardour reads Slot 1 as %.4f", value))

	if moveSlot then
		check (ARDOUR.LuaAPI.set_processor_param (processor, 0, reopenedSlotValue), "Slot 1 set to " .. reopenedSlotValue)
		waitForLevel (flow, track, db (reopenedSlotValue), "the restored Slot 1 still drives the target's Gain")
		if flow.checkNotes then
			flow.checkNotes (track, db (reopenedSlotValue), "a pass over the reopened region")
		else
			holdsLevel (flow, track, db (reopenedSlotValue), 4, "the reopened target keeps playing")
		end
	end
end

local function run (what, body)
	local ok, message = pcall (body)
	if not ok then check (false, what .. ": " .. tostring (message)) end
	closeSession ()
	print ("session closed")
end

local flow = flows[build]
setUpEngine ()

if mode == "crash" then
	run ("crashing the isolated target", function () crashSession (flow) end)
	-- The reopen must find the saved target, not the one the settings file names.
	writeFile (settingsFile, '<MarrowickSettings target="' .. decoyBundle .. '" isolate="1"/>\n')
	print ("the settings file now names the decoy")
elseif mode == "create" then
	run ("building the session", function () buildSession (flow) end)

	writeFile (settingsFile, '<MarrowickSettings target="' .. decoyBundle .. '"/>\n')
	print ("the settings file now names the decoy")

	run ("reopening in the same process", function ()
		assert (load_session (sessionFolder, sessionName), "cannot load the session")
		print ("session reopened in the same process")
		checkReopened (flow, false)
	end)
else
	run ("reopening in a new process", function ()
		assert (load_session (sessionFolder, sessionName), "cannot load the session")
		print ("session reopened by a new process")
		checkReopened (flow, true)
	end)
end

print (string.format ("ardour7-lua %s %s: %d passed, %d failed", build, mode, passed, failed))
if failed > 0 then error ("some checks failed") end
