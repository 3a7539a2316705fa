// Texts of the string table that several windows share. The product's own names
// (NomProduit, VersionProduit, LangueProduit, NomAuteur) live with the settings, whose
// key and signature they make; the capture format and DV rate names with the codes.
// Constants: any thread.
#pragma once

namespace restext {

// Start-up.
inline constexpr const char* rsLangue = "Fr";
inline constexpr const char* rsErreurSourcesVideo = "Impossible de charger les sources Vidéo.";

// Run states and status bar.
inline constexpr const char* rsProgrammation = "Programmation";
inline constexpr const char* rsPrevisualisation = "Prévisualisation";
inline constexpr const char* rsIncrustation = " IN";
inline constexpr const char* rsRatio4x3 = " 4x3";
inline constexpr const char* rsRatio16x9 = " 16x9";
inline constexpr const char* rsDesentrelace = " DES";
inline constexpr const char* rsMuet = " MUTE";
inline constexpr const char* rsMiroirHorizontal = " H";
inline constexpr const char* rsMiroirVertical = " V";
inline constexpr const char* rsMoLibres = "%d Mo libres sur %s";
inline constexpr const char* rsDebutA = "Début à ";
inline constexpr const char* rsCaptureJusqua = "Capture jusqu'à ";
inline constexpr const char* rsToutesLes = "toutes les %d %s";
inline constexpr const char* rsFrames = "%d frames";
inline constexpr const char* rsDuree = "Durée %d:%.2d :%.2d";
inline constexpr const char* rsFramesPerdues = "%d frames perdues / %d";

// Sources and device settings menus.
inline constexpr const char* rsAucunFluxVideo = "Aucun flux vidéo";
inline constexpr const char* rsAucunFluxAudio = "Aucun flux Audio";
inline constexpr const char* rsAucunePageReglages = "[Aucune page de réglages]";

// View.
inline constexpr const char* rsAfficherPleinEcran = "Afficher en plein écran";
inline constexpr const char* rsQuitterPleinEcran = "Quitter le plein écran";
inline constexpr const char* rsRatio4x3Caption = "Ratio 4x3";
inline constexpr const char* rsRatioNatif = "Ratio natif";
inline constexpr const char* rs4x3 = "4x3";

// Help panel.
inline constexpr const char* rsCommandesCamescope = "Ces commandes ne sont actives\r\n"
                                                    "que si un camescope DV est\r\n"
                                                    "branché sur une prise firewire,\r\n"
                                                    "et s'il est allumé en mode VCR.";

// Error panel.
inline constexpr const char* rsEstDesole = " est désolé:";
inline constexpr const char* rsErreurFatale = " a rencontré une erreur fatale";
inline constexpr const char* rsProblemesPotentiels = " a diagnostiqué des problèmes potentiels";
inline constexpr const char* rsSurVotreSysteme = " sur votre système:";

} // namespace restext
