// The catalogue: creation of every setting with its default, saving and erasing.
#include "settings/Preferences.h"

#include "platform/rtl/Format.h"
#include "platform/win/Notices.h"
#include "platform/win/Registry.h"
#include "settings/PSFunctions.h"

#include <memory>
#include <vector>

#define SETTING(kind, global, name, def) kind* global = nullptr;
#include "settings/ListeReglages.def"
#undef SETTING
TFontParameter* pIncrustFont = nullptr;
TFont* policeIncrustDefaut = nullptr;

TparameterList* listeParametres = nullptr;

const char* const NomProduit = "Strovia";
const char* const VersionProduit = "5.2.3";
const char* const LangueProduit = "Fr";
const char* const NomAuteur = "Edrin Vorsand";
const char* const PrefixeCle = "\\Software\\Edrin Vorsand\\";

std::string clePreferences() {
    return std::string(PrefixeCle) + NomProduit;
}

std::string signaturePreferences() {
    return std::string(NomProduit) + " " + VersionProduit + " " + LangueProduit + " de " +
           NomAuteur;
}

rtl::TDateTime derniereMiseAJour = 39145.0; // 4 March 2007
int xPanneaux = 0;
int xVideo = 0;
TEtatCapture etatCapture = TEtatCapture(0);
bool divxDisponible = false;
bool mp3Disponible = false;
rtl::TDateTime debutCapture = 0;
std::string rapportSysteme;

namespace {

// The settings live until the program ends (or the next creerPreferences).
std::vector<std::unique_ptr<TParameter>> reglagesCrees;
std::unique_ptr<TFont> policeDefaut;

std::function<TGeometrieDefauts()> fournisseurGeometrie;
TBoiteMessage boiteMessage;

// Vocabulary of the message boxes (see definirBoiteMessage).
constexpr int mtWarning = 0, mtError = 1, mtInformation = 2;
constexpr unsigned mbYes = 1, mbNo = 2, mbOK = 4;
constexpr int mrYes = 6;

int demander(const std::string& texte, int type, unsigned boutons) {
    if (!boiteMessage)
        return 0;
    try {
        return boiteMessage(texte, type, boutons);
    } catch (...) {
        return 0;
    }
}

// Each computed default is worked out on its own, so that one that fails leaves a
// neutral value and never keeps the settings after it from being created.
template <class T, class F>
T calcule(F f, T neutre) {
    try {
        return f();
    } catch (...) {
        return neutre;
    }
}

std::string avecSeparateur(std::string dossier) {
    if (!dossier.empty() && dossier.back() != '/')
        dossier += '/';
    return dossier;
}

template <class P, class... A>
P* creer(A&&... args) {
    auto p = std::make_unique<P>(std::forward<A>(args)...);
    P* raw = p.get();
    reglagesCrees.push_back(std::move(p));
    return raw;
}

// The settings that a later use divides by, allocates or draws from, or indexes with,
// and the span their controls give them: a value edited into the file is brought into
// it when loaded and when saved.
void bornerReglages() {
    pVolume->Range = {0, 10000};                 // volume slider; the gauge shows it div 100
    pProfileWmv->Range = {0, 3};                 // index of the four default profiles
    pCorrectionSync->Range = {-1000, 1000};      // sync spin edit; frames times a frame's length
    pFramerate->Range = {0.001, 1000000.0};      // above 0, and 1000000 / it fits in 32 bits
    pModeIncruster->Range = {0, 1};              // index of the overlay mode
    pDureeIncruster->Range = {0, 99};            // duration spin edit, seconds of overlay
    pWhatIncrust->Range = {0, 2};                // index of what the overlay shows
    pWhenIncrust->Range = {0, 2};                // index of when it shows
    pDecalageHoraire->Range = {-23.0, 23.0};     // the hour field: whole hours in the file
    pAlignement->Range = {0, 2};                 // index of the alignment
    pPositionX->Range = {0, 970};                // horizontal slider, thousandths of the picture
    pPositionY->Range = {0, 930};                // vertical slider, likewise
    pBorderSize->Range = {0, 4};                 // outline spin edit: (2b + 1)² drawings a line
    pQualiteJPeg->Range = {1, 100};              // JPEG quality track bar
    pVersionWmv->Range = {0, 2};                 // index of the profile list's version
    pValeurIntervallometre->Range = {0, 999999}; // interval spin edit
    pUnitesIntervallometre->Range = {0, 3};      // index of the interval's unit
    pIncrustFont->SizeRange = {1, 1000};         // points; a font over 1000 fits no picture
}

} // namespace

void definirGeometrieDefauts(std::function<TGeometrieDefauts()> fournisseur) {
    fournisseurGeometrie = std::move(fournisseur);
}

void definirBoiteMessage(TBoiteMessage boite) {
    boiteMessage = std::move(boite);
}

void creerPreferences() {
    if (listeParametres)
        for (const auto& p : reglagesCrees)
            listeParametres->Remove(p.get());
    reglagesCrees.clear();

    const TGeometrieDefauts geo =
        calcule([] { return fournisseurGeometrie ? fournisseurGeometrie() : TGeometrieDefauts(); },
                TGeometrieDefauts());
    // Integer division truncates toward zero, as the centring wants.
    const int top = (geo.hauteurEcran - geo.hauteurFenetre) / 2;
    const int left = (geo.largeurEcran - geo.largeurFenetre) / 2;
    auto defautTop = [&] { return top; };
    auto defautLeft = [&] { return left; };
    auto defautCamformTop = [&] { return top + geo.hauteurFenetre; };
    auto defautPluginsDir = [] {
        return calcule(
            [] {
                std::string exe = cheminProgramme();
                size_t slash = exe.find_last_of('/');
                return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
            },
            std::string());
    };
    auto defautVideoDirectory = [] {
        return calcule([] { return avecSeparateur(dossierVideos()); }, std::string());
    };
    auto defautImageDirectory = [] {
        return calcule([] { return avecSeparateur(dossierImages()); }, std::string());
    };
    auto defautKelvo = [] { return calcule([] { return cheminKelvo(); }, std::string()); };

    TparameterList* liste = listeParametres;
#define SETTING(kind, global, name, def) global = creer<kind>(name, liste, def);
#include "settings/ListeReglages.def"
#undef SETTING

    policeDefaut = std::make_unique<TFont>();
    policeDefaut->Name = "Arial";
    policeDefaut->Size = 21;
    policeDefaut->Color = clWhite;
    policeDefaut->Style = fsBold;
    policeIncrustDefaut = policeDefaut.get();
    pIncrustFont = creer<TFontParameter>("IncrustFont", liste, policeIncrustDefaut);
    bornerReglages();

    try {
        if (liste)
            liste->LoadAll();
    } catch (const std::exception& e) {
        // Whatever could not be read keeps its default.
        win::NotifyUser(std::string("Les réglages n'ont pas pu être lus : ") + e.what());
    }
}

void ecrirePreferences() {
    try {
        if (listeParametres)
            listeParametres->SaveAll();
    } catch (const win::ERegistryException& e) {
        // The file on disk is still the previous one, whole; the text says what failed.
        win::NotifyUser(e.what());
    } catch (const std::exception& e) {
        win::NotifyUser(std::string("Les réglages n'ont pas pu être enregistrés : ") + e.what());
    }
}

void effacerPreferences() {
    std::string question = rtl::Format(
        "Voulez-vous vraiment effacer les Préférences de %s\r\nde votre registre?", NomProduit);
    if (demander(question, mtWarning, mbYes | mbNo) != mrYes)
        return;
    bool ouverte = false;
    bool enregistre = true;
    try {
        win::TRegistry reg;
        ouverte = reg.OpenKey(PrefixeCle, false);
        if (ouverte) {
            reg.DeleteKey(NomProduit);
            if (!reg.HasSubKeys()) {
                reg.CloseKey();
                reg.DeleteKey(PrefixeCle);
            }
            try {
                reg.Flush();
            } catch (const win::ERegistryException&) {
                // Not erased, and not to be erased later by whoever saves next.
                reg.Revert();
                throw;
            }
        }
    } catch (const win::ERegistryException&) {
        enregistre = false;
    }
    if (!ouverte)
        demander(rtl::Format("Les préférences de %s ne figuraient pas au registre.", NomProduit),
                 mtWarning, mbOK);
    else if (enregistre)
        demander(rtl::Format("%s a été complètement effacé de votre registre.", NomProduit),
                 mtInformation, mbOK);
    else // the erasure could not be saved: saying it was done would be untrue
        demander(rtl::Format("Les préférences de %s n'ont pas pu être effacées du registre.",
                             NomProduit),
                 mtError, mbOK);
}
