// The scene list written beside a DV recording: one entry per scene that the DV source's
// scene detector finds, in the scene-file form an outside video editor reads. One list is
// open at a time.
//
// Which recordings get a list is the caller's rule: a capture from a DV source with the
// "Scn" setting on, in any format but image by image (whose frames are not the tape's, so
// the frame numbers would name nothing in the file), WAV and MP3 (no picture);
// formatAvecListeScenes says which formats.
//
// Threads: creerFichierScn and fermerFichierScn on the user-interface thread, creation
// before the graph runs and the close after it has stopped; ajouterScene on the scene
// detector's streaming thread, and on the stopping thread for the last scene.
#pragma once

#include "filters/sv_scenedetect.h"
#include "settings/Codes.h"

#include <string>

// Longest name the entries' one-byte length can hold.
constexpr size_t LongueurNomScnMax = 255;

// The formats whose recordings get a scene list from a DV source.
bool formatAvecListeScenes(TFormatCapture format);

// Creates (or empties) the file at path, writes the header and opens the list; a list
// still open is closed first. The name written in the header and the first entry is path
// as its bytes stand; a path longer than 255 bytes is written as its last component alone
// (the list's own file name, which names it in the folder it shares with the recording),
// and when even that is too long nothing is created. When detector is given and the list
// opens, ajouterScene becomes its scene procedure, removed whenever the list closes (the
// detector must outlive the list). True when the header was written.
bool creerFichierScn(const std::string& path, Tsv_SceneDetect* detector = nullptr);

// The scene procedure: appends the entry of the scene from first to closing. A write that
// fails truncates the file back to its last whole entry and stops the list: later scenes
// are not written and the count names the whole entries alone. At most 32768 entries.
void ajouterScene(const TDVFrameInfo& first, const TDVFrameInfo& closing);

// Writes the count of whole entries into the header, closes the file, removes the scene
// procedure from the detector it was handed to and marks the list closed. False when no
// list was open or when any write of this list failed (the file then holds the header and
// the entries before the failure, with their count when that could be written).
bool fermerFichierScn();

// A scene list is open (from a successful creerFichierScn to the next fermerFichierScn).
bool fichierScnOuvert();
