// Keeps velmora_core a valid target while a core folder has no sources yet.
