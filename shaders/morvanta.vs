// The vertex programs of Kiv Morvanta, split into sections the same way as
// morvanta.fs. Both draw the kit's screen quad: clip-space corners with vUV
// (0, 0) at the lower left and (1, 1) at the upper right.

// ==== shared: the screen quad's attributes and the varying ====

layout(location = 0) in vec4 vPosition; // x, y, z from the quad; w defaults to 1
layout(location = 1) in vec2 vUV;
out vec2 isf_FragNormCoord;

// ==== main: the quad covers the output viewport ====

void main() {
  gl_Position = vPosition;
  isf_FragNormCoord = vUV;
}

// ==== trail: the quad covers the used trail texels ====

// The trail rectangle in output-normalised units: xy lower-left, zw upper-right.
uniform vec4 fxRect;

// Each trail texel receives the output position it stands for, so the trail
// fragment program works in the main pass's coordinates.
void main() {
  gl_Position = vPosition;
  isf_FragNormCoord = mix(fxRect.xy, fxRect.zw, vUV);
}
