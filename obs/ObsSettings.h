// How the filter's settings map onto the parameter table, kept free of libobs
// so it can be tested on tables of cases: OBS stores a colour as one integer,
// 0xAABBGGRR, where the table keeps four rows of 0..1.
#pragma once

#include "params/ParamTable.h"

#include <cstdint>

namespace morvanta::obs {

// The OBS group a row is listed under: one per table group, in table order.
// OBS groups are properties of their own, so their names must not be any
// setting's key; "group." cannot be a uniform name.
inline constexpr const char* GROUP_PREFIX = "group.";

// Four components of 0..1 (each clamped) as OBS's colour integer, each
// rounded to the nearest of 256 steps.
std::uint32_t packColor(float red, float green, float blue, float alpha);

// One component (0 red .. 3 alpha) of OBS's colour integer, as 0..1.
float colorComponent(std::uint32_t packed, std::uint32_t component);

// The colour integer of a table colour's default, given its red row.
std::uint32_t defaultColor(std::uint32_t redRow);

// A number read from a saved colour: OBS writes it as an integer, a user may
// write anything. Values outside 0..0xFFFFFFFF are brought to the nearer end,
// as the plugin brings a component to the nearer end of 0..1; a fraction is
// dropped.
std::uint32_t colorFromNumber(double number);

// A number read from a saved Float or Bool row, clamped as the plugin clamps
// (JSON has no NaN; one would take the default).
float valueFromNumber(std::uint32_t row, double number);

// What a saved setting holds. OBS keeps a number as an integer or a double
// (a whole number typed in a script or a scene file is an integer), and a
// script may store any type under any key.
enum class Stored { Missing, Boolean, Integer, Double, Other };

// What a row makes of a saved setting: the value the filter uses, and
// whether the setting must be given that value (written back with the row's
// own type) so that the properties dialog and a script reading the settings
// see what the filter draws. A missing setting is the default and stays
// missing; a value of the row's type within its range is kept as it is.
struct Reading {
  float value = 0.0f;      // a Float or Bool row's value
  std::uint32_t color = 0; // a colour row's integer, 0xAABBGGRR
  bool repair = false;
};

// `number` is read when `stored` is Integer or Double, `flag` when Boolean.
// A Float row takes any number, clamped; a Bool row takes a boolean or a
// number (0 off, anything else on); a colour takes a number (colorFromNumber).
// Anything else is the row's default.
Reading readSetting(std::uint32_t row, Stored stored, double number, bool flag);

} // namespace morvanta::obs
