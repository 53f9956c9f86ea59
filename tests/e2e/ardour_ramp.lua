ardour {
	["type"]    = "dsp",
	name        = "QTP Ramp",
	category    = "Utility",
	license     = "MIT",
	author      = "Quorvel",
	description = [[Test signal for the plugin tests in Ardour: a ramp of 16-bit steps
(k / 32768 - 1 for k counting frames modulo 65536) on every channel, negated on the
second, whatever comes in.]]
}

function dsp_ioconfig ()
	return { [1] = { audio_in = -1, audio_out = -1 } }
end

local frame = 0

function dsp_run (ins, outs, n_samples)
	for c = 1, #outs do
		local out = outs[c]:array ()
		local sign = (c == 2) and -1 or 1
		for s = 1, n_samples do
			out[s] = sign * ((((frame + s - 1) % 65536) - 32768) / 32768)
		end
	end
	frame = frame + n_samples
end
