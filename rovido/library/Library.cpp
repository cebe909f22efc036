// The media library as one shared object: its parts are linked in whole;
// this file gives the target a source of its own.
