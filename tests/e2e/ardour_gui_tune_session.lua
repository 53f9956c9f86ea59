-- Run by ardour_gui_transcription_test.py in Ardour's headless Lua host: a
-- session at QTP_BPM (4/4) with one mono track (strict I/O, as Ardour's
-- add-track dialog makes it), the plugin on it and one region QTP_FRAMES long
-- at QTP_START_QUARTERS quarter notes from the project's start, whose sound
-- file the driver then fills with the tune. Being the only region, it also
-- starts the session's range, where Ardour's Home key puts the playhead.
-- Ardour has no file import outside its editor, so the region is Ardour's own
-- render of the empty track (silence): its file, region and playlist are all
-- Ardour's. Prints "qtp<TAB>source<TAB>PATH" (the region's sound file),
-- "qtp<TAB>position<TAB>SAMPLE" (where the region starts) and "qtp<TAB>done".

local folder = assert (os.getenv ("QTP_SESSION_DIR"), "QTP_SESSION_DIR is not set")
local plugin_type = assert (ARDOUR.PluginType[os.getenv ("QTP_PLUGIN_TYPE") or ""], "QTP_PLUGIN_TYPE is not LV2 or VST3")
local plugin_id = assert (os.getenv ("QTP_PLUGIN_ID"), "QTP_PLUGIN_ID is not set")
local frames = assert (tonumber (os.getenv ("QTP_FRAMES")), "QTP_FRAMES is not a number")
local bpm = assert (tonumber (os.getenv ("QTP_BPM")), "QTP_BPM is not a number")
local start_quarters = assert (tonumber (os.getenv ("QTP_START_QUARTERS")), "QTP_START_QUARTERS is not a number")
local rate = 48000
local track_name = "Take Track"

assert (not AudioEngine:set_backend ("None (Dummy)", "", ""):isnil (), "Ardour has no Dummy backend")
assert (AudioEngine:start (false) == 0, "the Dummy backend does not start")
assert (create_session (folder, "qtp", rate), "Ardour made no session in " .. folder)

local map = Temporal.TempoMap.fetch_writable ()
map:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
Temporal.TempoMap.update (map)
map = nil

local tracks = Session:new_audio_track (1, 2, nil, 1, track_name,
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert (tracks:size () == 1, "Ardour made no track")
local track = Session:route_by_name (track_name):to_track ()
track:set_strict_io (true)

local render = track:bounce_range (0, frames, ARDOUR.InterThreadInfo (), track:main_outs (), false, "tune")
assert (not render:isnil (), "Ardour rendered no region")
print ("qtp\tsource\t" .. render:source (0):to_filesource ():path ())
local region = ARDOUR.RegionFactory.clone_region (render, true, true):to_audioregion ()
local position = math.floor (start_quarters * 60 / bpm * rate + 0.5)
track:playlist ():add_region (region, Temporal.timepos_t (position), 1, false)
print ("qtp\tposition\t" .. region:position ():samples ())

local plugin = ARDOUR.LuaAPI.new_plugin (Session, plugin_id, plugin_type, "")
assert (not plugin:isnil (), "Ardour does not know the plugin " .. plugin_id)
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "Ardour could not put the plugin on the track")

Session:save_state ("", false, false, false, false, false)
close_session ()
print ("qtp\tdone")
