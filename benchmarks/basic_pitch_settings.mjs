// The reference defaults of the basic-pitch package's note code (its Python
// command line's): onset and frame thresholds, an 11-frame (~128 ms) minimum
// note, onsets inferred, the melodia trick on. Shared by the node and the page
// yardsticks.
export const REFERENCE_SETTINGS = {
  onsetThreshold: 0.5, frameThreshold: 0.3, minNoteFrames: 11, inferOnsets: true, melodiaTrick: true,
};
