// The catalogue of the program's 89 settings: one global per setting, created with its
// default and loaded by creerPreferences, saved by ecrirePreferences, erased from the
// registry by effacerPreferences; and a few values the windows share.
//
// Threads: creerPreferences, ecrirePreferences, effacerPreferences, the suppliers and
// every assignment of a setting on the user-interface thread. The stream filters read
// "RatioDV", "No Datecode", "Border Size", "Activer Superposition" and "Deinterlacer On"
// on their streaming threads; their values are atomic (the text is swapped whole), so a
// change shows at the next frame. The shared values at the end belong to the
// user-interface thread.
#pragma once

#include "platform/rtl/DateTime.h"
#include "settings/Parameters.h"

#include <functional>
#include <string>

// ---- the settings ---------------------------------------------------------------
// Every setting has a global pointer, set by creerPreferences and never null after it
// (for example pCaptureFormat for "Capture Format", pBorderSize for "Border Size").
// A setting can also be reached by its registry value name:
//     reglage<TIntegerParameter>("Border Size").Value
#define SETTING(kind, global, name, def) extern kind* global;
#include "settings/ListeReglages.def"
#undef SETTING
// Setting 89, the overlay font (sub-key "IncrustFont"), and its default font.
extern TFontParameter* pIncrustFont;
extern TFont* policeIncrustDefaut;

constexpr int NombreReglages = 89;

// The setting called name, of kind P; std::out_of_range when there is none.
template <class P>
P& reglage(std::string_view name);

// ---- the store and its operations --------------------------------------------------
// Created by the main window's creation on the key and signature below, freed at its
// destruction; creerPreferences fills it.
extern TparameterList* listeParametres;

extern const char* const NomProduit;     // "Strovia"
extern const char* const VersionProduit; // "5.2.3"
extern const char* const LangueProduit;  // "Fr"
extern const char* const NomAuteur;      // "Edrin Vorsand"
extern const char* const PrefixeCle;     // "\Software\Edrin Vorsand\"
std::string clePreferences();            // "\Software\Edrin Vorsand\Strovia"
std::string signaturePreferences();      // "Strovia 5.2.3 Fr de Edrin Vorsand"

// The screen and main window sizes from which "Top", "Left" and the camera windows'
// positions take their defaults. The main window supplies them before creerPreferences;
// without a supplier, or when it fails, 1024 x 768 and the window's fixed size serve.
struct TGeometrieDefauts {
    int largeurEcran = 1024;
    int hauteurEcran = 768;
    int largeurFenetre = 700;
    int hauteurFenetre = 459;
};
void definirGeometrieDefauts(std::function<TGeometrieDefauts()> fournisseur);

// Creates the 89 settings into their globals and into listeParametres (which must
// exist), in order, then loads them all. Every setting is created even when a default
// cannot be computed (it then takes a neutral one); nothing is reported. Settings from
// an earlier call are freed first, so call it once per store.
void creerPreferences();
// Saves every setting; any error is swallowed (the file on disk stays whole).
void ecrirePreferences();
// Asks for confirmation, then erases the program's key (and the maker's key when
// nothing else is left in it). The settings in memory do not change.
void effacerPreferences();

// effacerPreferences asks and tells through this procedure, which the main window points
// at its message boxes (vcl::MessageDlg): the settings sit below the windowing layer.
// Arguments and result use the message boxes' values: type 0 warning, 2 information;
// buttons 1 Yes, 2 No, 4 OK; result 6 for Yes. Without one, the question is answered No.
using TBoiteMessage = std::function<int(const std::string& text, int type, unsigned buttons)>;
void definirBoiteMessage(TBoiteMessage boite);

// ---- values the windows share -----------------------------------------------------------
enum TEtatCapture : uint8_t {
    ecPreview = 1,
    ecCapture = 2,
    ecProgrammation = 3,
    ecCaptureProgrammee = 4, // 0 before the main window is first shown
};

extern rtl::TDateTime derniereMiseAJour; // 4 March 2007
extern int xPanneaux;
extern int xVideo;
extern TEtatCapture etatCapture;
extern bool divxDisponible;
extern bool mp3Disponible;
extern rtl::TDateTime debutCapture;
extern std::string rapportSysteme;

template <class P>
P& reglage(std::string_view name) {
    if (!listeParametres)
        throw std::out_of_range("aucun réglage: " + std::string(name));
    return listeParametres->Get<P>(name);
}
