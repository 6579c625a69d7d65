#version 410 core
// Generated from shaders/morvanta.vs by tools/gen_plugin_sources; do not edit.

layout(location = 0) in vec4 vPosition; // x, y, z from the quad; w defaults to 1
layout(location = 1) in vec2 vUV;
out vec2 isf_FragNormCoord;

void main() {
  gl_Position = vPosition;
  isf_FragNormCoord = vUV;
}
