"""The generator of the plugin's sources: one module per kind of output
(plugin.py the plugin's texts, isf.py the ISF file, obs.py the OBS effect,
readme.py the README's parameter table), from the sources that source.py and
params.py read; main.py writes and checks them. tools/gen_plugin_sources runs it."""
