ardour {
	["type"]    = "dsp",
	name        = "QTP Ramp",
	category    = "Utility",
	license     = "MIT",
	author      = "Quorvel",
	description = [[Test signal for the plugin tests in Ardour: a ramp of 16-bit steps
((k - 16384) / 32768 for k counting frames modulo 32768, within -0.5 to 0.5, where the
take's 16-bit samples hold each step exactly) on every channel, three steps a frame on
the second (so that the two channels differ and their mean is still a whole step),
whatever comes in.]]
}

function dsp_ioconfig ()
	return { [1] = { audio_in = -1, audio_out = -1 } }
end

local frame = 0

function dsp_run (ins, outs, n_samples)
	for c = 1, #outs do
		local out = outs[c]:array ()
		local step = (c == 2) and 3 or 1
		for s = 1, n_samples do
			out[s] = (((step * (frame + s - 1)) % 32768) - 16384) / 32768
		end
	end
	frame = frame + n_samples
end
