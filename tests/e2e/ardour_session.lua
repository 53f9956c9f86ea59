-- Run by ardour_test.py in Ardour's headless Lua host (ardourN-lua).
-- A session on the Dummy backend with a mono and a stereo track, each playing
-- a known region through the plugin: once in real time (the transport rolled
-- over it), then rendered offline (a track bounce) with the plugin active,
-- deactivated and removed. Each of the two plugin instances a track gets
-- records from its creation and leaves its take in QTP_TAKE_PROBE_DIR when
-- deleted (development builds). Every finding is one line
-- "qtp<TAB>kind<TAB>..." for the driver to check; the renders are the
-- session's own float sound files.

local folder = assert (os.getenv ("QTP_SESSION_DIR"), "QTP_SESSION_DIR is not set")
local plugin_type = assert (ARDOUR.PluginType[os.getenv ("QTP_PLUGIN_TYPE") or ""], "QTP_PLUGIN_TYPE is not LV2 or VST3")
local plugin_id = assert (os.getenv ("QTP_PLUGIN_ID"), "QTP_PLUGIN_ID is not set")
-- The plugin a mono track gets: the LV2 bundle's mono variant, the same VST3.
local mono_plugin_id = os.getenv ("QTP_MONO_PLUGIN_ID") or plugin_id
local frames = assert (tonumber (os.getenv ("QTP_FRAMES")), "QTP_FRAMES is not a number")

local function report (...)
	print (table.concat ({ "qtp", ... }, "\t"))
end

local function streams (count)
	return tostring (count:n_audio ())
end

local function files (region)
	local paths = {}
	for c = 0, region:to_audioregion ():n_channels () - 1 do
		paths[#paths + 1] = region:source (c):to_filesource ():path ()
	end
	return table.unpack (paths)
end

-- A fresh track's trim and fader glide to unity over the first cycles the
-- engine runs; a render made before that would not be the region's samples.
local function let_the_engine_run ()
	if ARDOUR.LuaAPI.wait_for_process_callback then
		assert (ARDOUR.LuaAPI.wait_for_process_callback (64, 10000), "the engine does not run")
	else
		sleep (2)
	end
end

local function new_track (channels, name)
	local tracks = Session:new_audio_track (channels, 2, nil, 1, name,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	assert (tracks:size () == 1, "Ardour made no track " .. name)
	-- A reference of its own: the list's element goes with the list, at the next garbage collection.
	local track = Session:route_by_name (name):to_track ():to_audio_track ()
	-- What Ardour's add-track dialog does by default: a track's channel count
	-- stays the same through its plugins.
	track:set_strict_io (true)
	return track
end

-- The track's own render up to its outputs (the panner excluded), as a new
-- region of the session, as Ardour's "Bounce (with processing)" makes it.
local function render (track, label)
	let_the_engine_run ()
	local region = track:bounce_range (0, frames, ARDOUR.InterThreadInfo (), track:main_outs (), false, label)
	assert (not region:isnil (), "Ardour rendered nothing for " .. label)
	return region
end

local function add_plugin (track, channels)
	local id = (channels == 1) and mono_plugin_id or plugin_id
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, id, plugin_type, "")
	assert (not plugin:isnil (), "Ardour does not know the plugin " .. id)
	assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "Ardour could not put the plugin on a track")
	return plugin
end

local function wait_until (done, what)
	for _ = 1, 2000 do
		if done () then
			return
		end
		ARDOUR.LuaAPI.wait_for_process_callback (1, 1000)
	end
	error ("the session did not " .. what)
end

-- The transport rolled from the region's start to past its end, in real time.
local function play (what)
	local sources = ARDOUR.TransportRequestSource
	Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, sources.TRS_UI)
	wait_until (function () return Session:transport_sample () == 0 end, "locate to 0")
	let_the_engine_run ()
	Session:request_roll (sources.TRS_UI)
	wait_until (function () return Session:transport_sample () > frames + 4800 end, "play " .. what)
	Session:request_stop (false, false, sources.TRS_UI)
	wait_until (function () return not Session:transport_rolling () end, "stop")
	let_the_engine_run ()
end

assert (not AudioEngine:set_backend ("None (Dummy)", "", ""):isnil (), "Ardour has no Dummy backend")
assert (AudioEngine:start (false) == 0, "the Dummy backend does not start")
assert (create_session (folder, "qtp", 48000), "Ardour made no session in " .. folder)
-- The region's first and last samples as they are: no fade at the transport's start and stop.
Session:cfg ():set_use_transport_fades (false)

for _, channels in ipairs ({ 1, 2 }) do
	-- The known region: the test signal recorded offline on a track of its own.
	local source = new_track (channels, "source" .. channels)
	local ramp = ARDOUR.LuaAPI.new_luaproc (Session, "QTP Ramp")
	assert (not ramp:isnil (), "Ardour did not find the test signal's script")
	assert (source:add_processor_by_index (ramp, 0, nil, true) == 0, "the test signal does not fit its track")
	let_the_engine_run ()
	local region = source:bounce_range (0, frames, ARDOUR.InterThreadInfo (), ramp, true, "ramp" .. channels)
	assert (not region:isnil (), "Ardour recorded no test signal")
	report ("source", channels, files (region))

	local track = new_track (channels, "track" .. channels)
	local copy = ARDOUR.RegionFactory.clone_region (region, true, true):to_audioregion ()
	copy:set_fade_in_active (false)
	copy:set_fade_out_active (false)
	track:playlist ():add_region (copy, Temporal.timepos_t (0), 1, false)

	-- Real time: the first instance hears the region once, rolled over.
	local plugin = add_plugin (track, channels)
	play ("track" .. channels)
	assert (track:remove_processor (plugin, nil, true) == 0, "Ardour could not remove the plugin")
	plugin = nil
	collectgarbage ()
	report ("take", channels, "realtime")

	-- Offline: the second instance hears it in the active render only.
	plugin = add_plugin (track, channels)
	local insert = plugin:to_plugininsert ()
	report ("io", channels, streams (plugin:input_streams ()), streams (plugin:output_streams ()),
		streams (insert:natural_input_streams ()), streams (insert:natural_output_streams ()),
		insert:get_count (), insert:plugin (0):name ())

	report ("render", channels, "active", files (render (track, "active" .. channels)))
	plugin:deactivate ()
	report ("render", channels, "deactivated", files (render (track, "deactivated" .. channels)))
	assert (track:remove_processor (plugin, nil, true) == 0, "Ardour could not remove the plugin")
	report ("render", channels, "removed", files (render (track, "removed" .. channels)))
	insert = nil
	plugin = nil
	collectgarbage ()
	report ("take", channels, "offline")
end

close_session ()
report ("done")
