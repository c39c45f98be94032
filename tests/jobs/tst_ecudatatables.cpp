// The built-in ECU data table texts hold the figures the serial job files rely on (rows, switched-off
// lines, telegrams in first-row order, codings, row names), and the "ecudata" folder picks the tables.
#include "jobs/cjob.h"
#include "jobs/ecudatasolver.h"
#include "jobs/ecudatatable.h"
#include "logcapture.h"
#include "testutil.h"

#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

// Checks the built-in table texts cell by cell, then the EcuDataTable parser and the EcuDataSolver
// folder scan built on them. Each slot makes its own tables or solver, so no slot depends on
// another's state. The slot that destroys the built-in texts runs last.
class TestEcuDataTables : public QObject
{
    Q_OBJECT
private slots:
    void builtInTexts_data();
    void builtInTexts();
    void me72KnockGroupSpansThreeRuns();
    void completeTablesKeepTheirCells();
    void textFormat_data();
    void textFormat();
    void lookupIsExact();
    void ecudataFolderPicksTables();
    void registryIsBuiltAgainAfterRelease();
};

void TestEcuDataTables::builtInTexts_data()
{
    // Each row is tagged with a built-in table's key. lines counts text lines without the final
    // line feed, and switchedOff counts those starting with three bangs. columnNameLine marks a
    // header parsed as a NAME / TELEGRAM row, and dataRows counts the rows left after parsing.
    // typeCounts holds type:count pairs, telegrams the distinct telegrams in order of first use,
    // and names every row name in order.
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("switchedOff");
    QTest::addColumn<bool>("columnNameLine");
    QTest::addColumn<int>("dataRows");
    QTest::addColumn<QString>("typeCounts");
    QTest::addColumn<QString>("telegrams");
    QTest::addColumn<QString>("names");
    // 145 lines are 1 header plus 144 rows, and 60 + 22 + 6 + 1 + 28 + 10 + 17 = 144. Adjacent
    // literals join with no separator, so a name broken across lines reads as one, and the "//"
    // runs into B_FOR11 to form a single row name.
    QTest::newRow("ME72KWP1_DATATABLE")
        << 145 << 0 << true << 144 << "1:60 2:22 3:6 4:1 5:28 6:10 7:17"
        << QStringLiteral("B812F103224000|B812F106230000000502|B812F103224006|B812F106230000000501|"
                          "B812F103304601|B812F103304701|B812F103224001|B812F103224003|B812F103300001|"
                          "B812F103224004|B812F103224005|B812F103224002|B812F103224007|B812F10330A801|"
                          "B812F1022107|B812F1022105|B812F1022114|B812F1022113|B812F10330A101")
        << QStringLiteral(
               "RKRN_W0|RKRN_W1|RKRN_W2|RKRN_W3|RKRN_W4|RKRN_W5|RKRN_W6|RKRN_W7|DSLSRTKATM|DSLSRML|S_EVAN_S|"
               "NW_B1_FL1|NW_B1_FL2|NW_B1_FL3|NW_B1_FL4|NW_B2_FL1|NW_B2_FL2|NW_B2_FL3|NW_B2_FL4|TNST_W|TPLDP|"
               "LRNSTEP|TI_W|FR_W|FR2_W|VFZG|NMOT_W|NSOL|WNWI_0|WNWI_1|TANS|TMOT|ZWOUT|WDKBA|MSHFM_W|MIIST_W|"
               "UB|UPWG_W|UPWG1_W|UPWG2_W|TKA|ILB|USVK|USVK2|USNK|USNK2|RKAT_W|RKAT2_W|FRA_W|FRA2_W|PHLSNV|"
               "PHLSNV2|PHLSNH|PHLSNH2|TPLRVK_W|TPLRVK2_W|TATEIST|TANWR_0|TANWR_1|TAML|LUTSFI1|LUTSFI2|"
               "LUTSFI3|LUTSFI4|LUTSFI5|LUTSFI6|LUTSFI7|LUTSFI8|B_NAC|B_FHZ|B_NFTEV|B_DKPU|B_NSUB|B_KO|S_BRS|"
               "S_BLS|B_KUPPL|B_ESTART|B_KL15|//"
               "B_FOR11|B_HSHE|B_HSHE2|B_HSVE|B_HSVE2|B_LR|B_LR2|B_SBBVK|B_SBBVK2|B_SBBHK|B_SBBHK2|B_VL|B_LL|"
               "B_UMAERF|B_SA|B_TEHB|B_EWS_OK|B_PN|B_NOKATFZG|L_FGR|B_FGRTVE|B_FGRHSA|B_FGRTSE|B_FGRAT|B_"
               "FGRTWA|B_FGRTBE|B_CDLSV|B_CDAGR|B_CDSLS|B_CDHSV|B_CDTES|B_HSRDY|B_TESRDY|B_SLSRDY|B_LSRDY|B_"
               "KATRDY|B_AGRRDY|L_LDPR|B_LDPEIN|B_SLP|B_STA|B_EBL|B_KOE|B_EKP|B_SLV|B_ETR|B_AKR|B_ASC_PKW|B_"
               "ACC|B_AUTGET|NWSDSTAT|NWSDSTAT2|WNWI_W0|WNWI_W1|NWSSTAT|NWSSTAT2|TNWSFI|TNWSFI2|TNWSSI|"
               "TNWSSI2|DNSLBV|DNLLMV|DNFSACMV|DNSACMV|DNFSMV");
    // 56 lines less 6 switched off give the 50 rows (43 + 7). Some telegrams are in lower case
    // hex, and matching is case-sensitive, as lookupIsExact checks.
    QTest::newRow("DM338DS0_DATATABLE")
        << 56 << 6 << false << 50 << "2:43 5:7"
        << QStringLiteral(
               "120906000018B802|12050B03|1209060000129A02|120906000012BE02|1209060000123402|"
               "12090B020E000001|120906000000D802|120906000000D702|120906000000D302|120906000000AE02|"
               "120906000018B902|1209060000008A02|12060B020|120906000018A702|1209060000128902|"
               "1209060000129702|1209060000128B02|120906000012AD02|120906000012BB02|120906000012AF02|"
               "1209060000158502|12090b020e000003|12090b020e000006|1209060500129a01|120906050012be01")
        << QStringLiteral("_RPM|RPM2|IDLE_AIR|INJECTION_TIME|INT1|INT2|AD1|AD11|AD2|AD3|AD33|AD4|MUL1|MUL1|"
                          "MUL2|MUL3|MUL1|MUL4|RPM3|UNK22|UNK23|UNK24|UNK25|UNK26|UNK29|UNK10|BATT|LAMD1|"
                          "LAMD2|_DKP|DKP_V|UBATT|MTEMP|AN_TEMP|__ZW|XQSOLL|_LMM|_LMM_V|SPEED|INT|ADD|MUL|"
                          "INT_2|ADD_2|MUL_2|_TEV|_DIS|_DIS2|_DIS3|_DIS4");
    // Same counts as DM338DS0; only some telegrams and names differ.
    QTest::newRow("DM338DS1_DATATABLE")
        << 56 << 6 << false << 50 << "2:43 5:7"
        << QStringLiteral(
               "120906000018F402|12050B03|1209060000129A02|120906000012BE02|120906000000CC02|"
               "12090B020E000001|120906000000D802|120906000000D702|120906000000D302|120906000000AE02|"
               "120906000018F502|1209060000008A02|12060B020|120906000018E302|1209060000128902|"
               "1209060000129702|1209060000128B02|120906000012AD02|120906000012BB02|120906000012AF02|"
               "1209060000158502|12090b020e000003|12090b020e000006|1209060500129a01|120906050012be01")
        << QStringLiteral(
               "RPM|MAF|IDLE_AIR|INJ|INT1|INT2|AD1|AD11|AD2|AD3|AD33|AD4|MUL1|MUL1|MUL2|MUL3|MUL1|MUL4|RPM3|"
               "UNK22|UNK23|UNK24|UNK25|UNK26|UNK29|UNK10|BATT|LAMD1|LAMD2|_DKP|DKP_V|UBATT|MTMULP|AN_TMULP|_"
               "_ZW|XQSOLL|_LMM|_LMM_V|SPEED|INT|ADD|MUL|INT_2|ADD_2|MUL_2|_TEV|_DIS|_DIS2|_DIS3|_DIS4");
    // 31 rows with none switched off: 18 + 1 + 11 + 1 = 31.
    QTest::newRow("MS410DS1_DATATABLE")
        << 31 << 0 << false << 31 << "2:18 4:1 5:11 7:1"
        << QStringLiteral("12050B03|12090B020E000004|12090B020E000006|12090B020E000001|12090B020E000002|"
                          "1209060000FAE202|12050B91|1209060000E87305|1209060000DA6307")
        << QStringLiteral("N|VS|MAF_MES|TIA|cTCO|xIGA_1|TI_BANK_1|ISAPWM_IS|NW_POS|LAM_11|LAM_21|LSHPWM_UP_1|"
                          "LSHPWM_UP_2|DKP_VOLT|LMM_VOLT|LAM1_VOLT|LAM2_VOLT|LMM|ADD1|ADD2|MUL1|MUL2|NW_POS|"
                          "VANOS_EARLY|VANOS_LATE|KNOCK_1|KNOCK_2|KNOCK_3|KNOCK_4|KNOCK_5|KNOCK_6");
    // Differs from MS410DS1 in one telegram only; names and counts match.
    QTest::newRow("MS410DS3_DATATABLE")
        << 31 << 0 << false << 31 << "2:18 4:1 5:11 7:1"
        << QStringLiteral("12050B03|12090B020E000004|12090B020E000006|12090B020E000001|12090B020E000002|"
                          "1209060000FAFE02|12050B91|1209060000E87305|1209060000DA6307")
        << QStringLiteral("N|VS|MAF_MES|TIA|cTCO|xIGA_1|TI_BANK_1|ISAPWM_IS|NW_POS|LAM_11|LAM_21|LSHPWM_UP_1|"
                          "LSHPWM_UP_2|DKP_VOLT|LMM_VOLT|LAM1_VOLT|LAM2_VOLT|LMM|ADD1|ADD2|MUL1|MUL2|NW_POS|"
                          "VANOS_EARLY|VANOS_LATE|KNOCK_1|KNOCK_2|KNOCK_3|KNOCK_4|KNOCK_5|KNOCK_6");
    // 49 lines less one switched off give 48 rows (29 + 2 + 10 + 7). Repeated names such as
    // CAM_AD_IN stay as separate rows.
    QTest::newRow("MS420DS0_DATATABLE")
        << 49 << 1 << false << 48 << "2:29 3:2 5:10 7:7"
        << QStringLiteral("12050B03|12050B90|12052B05|12090B020E000001|12090B020E000002|12090B020E000019|"
                          "12090B020E00001A")
        << QStringLiteral(
               "xN|xVS|xPVS_AV|xMAF_KGH|xTIA|xcTCO|xTOIL|xTCO_EX|xIGA_1|xTI_BANK_1|xISAPWM_IS|xISAPWM_ISA|"
               "xVB|xLAM_1|xLAM_2|LAM_1V|LAM_2V|xLSHPWM_UP_1|xLSHPWM_UP_2|xLSHPWM_DOWN_2|xLSHPWM_DOWN_1|xMAF_"
               "MES|xNL_1|xNL_4|ECFPWM_ECF|xCAM_AV_IN|xCAM_SP_IN|xCAM_REF_IN|xCAM_AD_EX|CAM_AD_IN|CAM_AD_IN|"
               "xCAM_AV_EX|xCAM_SP_EX|xCAM_REF_EX|xCAM_AD_EX|CAM_AD_EX|CAM_AD_EX|xCAM_AD_EX|ER_QUO_1|ER_QUO_"
               "5|ER_QUO_3|ER_QUO_6|ER_QUO_2|ER_QUO_4|O2_VKAT1|O2_VKAT2|O2_NKAT1|O2_NKAT2");
    // All 175 lines are rows. QMap orders the type keys as text, so type 0 comes first in
    // typeCounts.
    QTest::newRow("MS430DS0_DATATABLE")
        << 175 << 0 << false << 175 << "0:15 2:53 3:8 5:88 7:11"
        << QStringLiteral(
               "12050B03|12050B90|12050B92|12050B93|12050BB0|12050BB1|12052BA0|12052BA1|12052BA3|12052BA2|"
               "12050B91|12050B97|12050BA2|12050BA3|12050B96|120722950000|1206228300|1206228E00|1206229000|"
               "12062292FF|120622950000|1206229A00|1206229B00|1206229C00|1206229D00|120622A600|120622A700|"
               "120722Bx0000|120622B700|120622BB00|12052B01|12052B02|12052B03|12052B04|12052B05|12052B06|"
               "12052B81|12052B83|12052B95|12050B98|12050B99|1205400A|12090B020E000006")
        << QStringLiteral(
               "N|VS|PVS_AV|TPS_AV_PRJ|MAF_KGH|TIA|TCO|TOIL|TCO_EX|IGA_1|TI_BANK_1|ISAPWM_IS|ISAPWM_ISA|CAM_"
               "AV_IN|CAM_AV_EX|VB_IGK|LAM_1|LAM_2|LAM_1V|LAM_2V|LSHPWM_UP_1|LSHPWM_UP_2|LSHPWM_DOWN_1|"
               "LSHPWM_DOWN_2|MAF_MES|NL_2|NL_5|ECFPWM_ECF|AMP_MES|VB|CAM_AV_IN|CAM_SP_IN|CAM_REF_IN|CAM_AD_"
               "IN|CAM_AV_IN_RAW|CAM_AV_EX|CAM_SP_EX|CAM_REF_EX|CAM_AD_EX|CAM_AV_EX_RAW|ISAPWM_AD_MMV_IS|"
               "ISAPWM_DRI_AD_MMV_IS|ISAPWM_ACCIN_AD_MMV_IS|PVS_AV_1|PVS_AV_2|TPS_AV_1|TPS_AV_2|V_TPS_AD_BOL_"
               "1|V_TPS_AD_BOL_2|V_TPS_AD_EL_BOL_1|V_TPS_AD_EL_BOL_2|V_TPS_AD_LIH_1|V_TPS_AD_LIH_2|FAC_RON_"
               "AD|K_PVS_AV|K_TPS_AV_PRJ|K_ISAPWM_ISA|K_MAF_KGH|K_N|K_NL_2|K_NL_5|K_TOIL|K_TCO|K_TIA|K_CAM_"
               "AV_IN|K_CAM_AV_EX|K_CAM_REF_IN|K_CAM_REF_EX|K_CAM_SP_IN|K_CAM_SP_EX|K_CAM_AV_IN_RAW|K_CAM_AV_"
               "EX_RAW|K_CAM_AD_IN|K_CAM_AD_EX|T_CAM_IN_LATE_EARLY|T_CAM_IN_EARLY_LATE|T_CAM_EX_LATE_EARLY|T_"
               "CAM_EX_EARLY_LATE|CAM_DIF_THICK_EX|CAM_DIF_THICK_IN|TI_AD_ADD_MMV_1|TI_AD_FAC_MMV_1|TI_AD_"
               "ADD_MMV_2|TI_AD_FAC_MMV_2|CTR_DMTL_ACT|CTR_CUR_DMTL_REF_DIF_MAX|CTR_ROUGH_LEAK_MES|CTR_SMALL_"
               "LEAK_MES|STATE_DMTL_EOL|N_LIM|TRT_N_LIM|N_LIM_CRT|DIS_MIL|TQI_LIM_DIF_CTL_ACT_MAX|T_TQI_LIM_"
               "MAX_SAVE|TQI_LIM_CTR|E_N_32|E_TCO|E_PVS_AV|E_TPS_AV_PRJ|E_ISAPWM_ISA|E_MAF_KGH|E_AMP_MES|TPS_"
               "SP|ECTPWM|ECF_PWM_ECF|N_SP_IS|TCO_CAN|TPS_SP|LSHPWM_UP_1|LSHPWM_UP_2|LSHPWM_DOWN_1|LSHPWM_"
               "DOWN_2|IVVTPWM_IN|IVVTPWM_EX|TI_DS2|TP_TI_DS2|ISAPWM_ISA_BYTE|CPPWM_CPS_BYTE|SUM_DIAG_"
               "DIAGCPS|SUM_CPPWM_DIAGCPS|SAF_DIAG_MAX|SAF_DIAG_MIN|SUM_AFL_VLS_SA_DIAG_1|SUM_AFL_VLS_SA_"
               "DIAG_2|SA_FLAGS|CUR_DMTL_REF_LEAK|CUR_DMTL_ROUGH_LEAK|CUR_DMTL|VLS_MMV_MIN_UP_1|VLS_MMV_MIN_"
               "UP_2|VLS_MMV_MAX_UP_1|VLS_MMV_MAX_UP_2|R_LS_UP_1|R_LS_UP_2|R_LS_DOWN_1|R_LS_DOWN_2|ER_QUO_1|"
               "ER_QUO_5|ER_QUO_3|ER_QUO_6|ER_QUO_2|ER_QUO_4|MIS_SUM_CARB_1|MIS_SUM_CARB_5|MIS_SUM_CARB_3|"
               "MIS_SUM_CARB_6|MIS_SUM_CARB_2|MIS_SUM_CARB_4|VLS_EOL_R_1|VLS_EOL_R_2|VLS_CAT_EOL_R_1|VLS_CAT_"
               "EOL_R_2|VLS_EOL_L_1|VLS_EOL_L_2|VLS_CAT_EOL_L_1|VLS_CAT_EOL_L_2|MAF_INT_VLS_EOL|SAF_KGH|"
               "ECTPWM_STAT|TPS_AV|CTR_BLS_PVS|KM_CTR_PVS_BLS|CAT_DIAG_1|CAT_DIAG_2|VLS_CYC_AFR_RATIO_MV_1|"
               "VLS_CYC_AFR_RATIO_MV_2|VLS_CYC_AFL_RATIO_MV_1|VLS_CYC_AFL_RATIO_MV_2|SUM_AFL_VLS_SA_DIAG_1|"
               "SUM_AFL_VLS_SA_DIAG_2|SAF_DIAG_MAX|SAF_DIAG_MIN|C_DS2_FCO_FAC|V_MAF_1");
    // 165 lines less 24 switched off leave 141 rows (98 + 15 + 17 + 11). The trailing bar makes an
    // empty telegram the last expected group.
    QTest::newRow("DM528DS3_DATATABLE")
        << 165 << 24 << false << 141 << "1:98 2:15 4:17 5:11"
        << QStringLiteral("12050B04|12050B03|12050B10|12090B020E000000|12090B020E000001|12090B020E000002|"
                          "12090B020E000003|12090B020E000004|12090B020E000005|12090B020E000006|"
                          "12090B020E000007|12090B020E000008|12090B020E000009|12090B020E00000A|12050BA0|")
        << QStringLiteral(
               "S_ESTART|S_LDPR|S_KL15|D_EWS|P_NWGE|F_VFZ|S_HR|S_KFK|S_RL|EKP|KOS|HSH|HSV|T_LDP|S_START|T_"
               "TEV|F_DMTD|S_FS|S_TAL|S_KO|S_AC|S_NTKW|S_TNS|CANOK|EGSCOK|ASCCOK|INS2COK|NSPON|B_VL|B_LL|B_"
               "ST|B_KR|B_SA|B_KKU|ASR1|B_WLAR|B_SBBVK|B_SBBHK|B_LR|B_SBBVK2|B_SBBHK2|B_LR2|B_TE|B_TEHB|B_GA|"
               "B_GE|B_HSVEIN|B_HSV|B_HSVRED|B_HSHEIN|B_HSH|B_HSHRED|B_DLATP|F_DLAGP|B_DLATP2|F_DLAGP2|B_"
               "ZADRE1|B_ZADRE2|B_ZADRE3|B_ZADRE4|CDLSV|CDLSH|KATPKW|AGPKW|B_DTES|B_READS|B_LDPEIN|B_DLDP|B_"
               "NFLDP|B_STLDP|B_FBLDP|B_LRWL|B_NSUB|N10|ML|TE1|DKPOT|ZWOUT|TL|TANS|TMOT|INT|INT_2|N40|QSOL|"
               "VFZ|UB|NSOL|IV|XFR|XFR2|LUTFI1|LUTFI2|LUTFI3|LUTFI4|LUTFI5|LUTFI6|LUTFI7|LUTFI8|ASA|ASB|ASC|"
               "ASD|ADC_HFM|ADC_DK|ADC_UBATT|ADC_TANS|ADC_TMOT|ADC_LS1VK|ADC_LS1HK|ADC_LS2VK|ADC_LS2HK|ADC_"
               "ISHZ1|ADC_ISHZ2|Z_DTV|Z_DTV2|Z_FRA|Z_FRA2|Z_HSH|Z_HSH2|Z_HSV|Z_HSV2|Z_KAT|Z_KAT2|Z_LASH|Z_"
               "LASH2|Z_LATP|Z_LATP2|Z_LATV|Z_LATV2|Z_LSH|Z_LSH2|Z_LSV|Z_LSV2|Z_LSVV|Z_LDP|Z_TES|Z_TESB|Z_"
               "TESK|Z_TEVE|ENDE");
    // The same 165 lines with only 12 switched off give 153 rows. These include the type 1 rows
    // behind the "unknown type: 1" warnings that builtInTables counts.
    QTest::newRow("DM528DS0_DATATABLE")
        << 165 << 12 << false << 153 << "1:98 2:19 4:25 5:11"
        << QStringLiteral("12050B04|12050B03|12050B10|12090B020E000000|12090B020E000001|12090B020E000002|"
                          "12090B020E000003|12090B020E000004|12090B020E000005|12090B020E000006|"
                          "12090B020E000007|12090B020E000008|12090B020E000009|12090B020E00000A|12050BA0|")
        << QStringLiteral(
               "S_ESTART|S_LDPR|S_KL15|D_EWS|P_NWGE|F_VFZ|S_HR|S_KFK|S_RL|EKP|KOS|HSH|HSV|T_LDP|S_START|T_"
               "TEV|F_DMTD|S_FS|S_TAL|S_KO|S_AC|S_NTKW|S_TNS|CANOK|EGSCOK|ASCCOK|INS2COK|NSPON|B_VL|B_LL|B_"
               "ST|B_KR|B_SA|B_KKU|ASR1|B_WLAR|B_SBBVK|B_SBBHK|B_LR|B_SBBVK2|B_SBBHK2|B_LR2|B_TE|B_TEHB|B_GA|"
               "B_GE|B_HSVEIN|B_HSV|B_HSVRED|B_HSHEIN|B_HSH|B_HSHRED|B_DLATP|F_DLAGP|B_DLATP2|F_DLAGP2|B_"
               "ZADRE1|B_ZADRE2|B_ZADRE3|B_ZADRE4|CDLSV|CDLSH|KATPKW|AGPKW|B_DTES|B_READS|B_LDPEIN|B_DLDP|B_"
               "NFLDP|B_STLDP|B_FBLDP|B_LRWL|B_NSUB|N10|ML|TE1|DKPOT|ZWOUT|TL|TANS|TMOT|INT|INT_2|ADD|ADD_2|"
               "MUL|MUL_2|N40|QSOL|VFZ|UB|NSOL|UHVSAV|UHHSAV|RHSV|RHSH|TPSVKOF|TPSVKOF2|ASCCOD|TLDPCTR|IV|"
               "XFR|XFR2|LUTFI1|LUTFI2|LUTFI3|LUTFI4|LUTFI5|LUTFI6|LUTFI7|LUTFI8|ASA|ASB|ASC|ASD|ADC_HFM|ADC_"
               "DK|ADC_UBATT|ADC_TANS|ADC_TMOT|ADC_LS1VK|ADC_LS1HK|ADC_LS2VK|ADC_LS2HK|ADC_ISHZ1|ADC_ISHZ2|Z_"
               "DTV|Z_DTV2|Z_FRA|Z_FRA2|Z_HSH|Z_HSH2|Z_HSV|Z_HSV2|Z_KAT|Z_KAT2|Z_LASH|Z_LASH2|Z_LATP|Z_LATP2|"
               "Z_LATV|Z_LATV2|Z_LSH|Z_LSH2|Z_LSV|Z_LSV2|Z_LSVV|Z_LDP|Z_TES|Z_TESB|Z_TESK|Z_TEVE|ENDE");
    // Names can carry trailing spaces, as in "xKNOCK_1 ", and are matched with them.
    QTest::newRow("DM524DS0_DATATABLE")
        << 30 << 0 << false << 30 << "2:18 4:2 5:9 7:1"
        << QStringLiteral("12050B03|12090B020E000000|12090B020E000001|12090B020E000005|12090B020E000006|"
                          "12090B020E000007|12090B020E000008|12090B020E000017|12090B020E000018")
        << QStringLiteral("ML|TE1|INT|INT_2|ADD|LL_REGLER|ADD_2|MUL|MUL_2|DKPOT|ZWOUT2|ZWOUT|TL|H_SONDE|H_"
                          "SONDE2|TANS|TMOT|QSOL|VFZ|UB|N10|ADC_HFM|ADC_DK|ADC_LS1VK|ZSR|ADC_ISHZ1|ADC_LS1HK|"
                          "ADC_ISHZ2|xKNOCK_1 |xKNOCK_2 ");
    // 29 lines less 2 switched off give the 27 rows under one telegram that the solver test
    // expects as STATUS_ result names.
    QTest::newRow("BMSS501_DATATABLE")
        << 29 << 2 << false << 27 << "2:16 5:9 7:2" << QStringLiteral("12050B03")
        << QStringLiteral("x_N|x_VS|DK_POTI|_LMM|x_TIA|xcTCO|xOEL_TEMP|xIGA_1|xTI_BANK_1|xTI_BANK_2|xEX_VAN "
                          "|xEX_VAN_SOLL |xAUS_VAN |xAUS_VAN_SOLL "
                          "|AUSB|xVB|xLAM_1V|xLAM_2V|xISAPWM_IS|xISAPWM_IS_2|xKNOCK_1 |xKNOCK_2 |xKNOCK_3 "
                          "|xKNOCK_4 |xKNOCK_5 |xKNOCK_6 |xTL");
    // Telegrams and counts match DM338DS1, while the names match DM338DS0.
    QTest::newRow("M60_338D_DATATABLE")
        << 56 << 6 << false << 50 << "2:43 5:7"
        << QStringLiteral(
               "120906000018F402|12050B03|1209060000129A02|120906000012BE02|120906000000CC02|"
               "12090B020E000001|120906000000D802|120906000000D702|120906000000D302|120906000000AE02|"
               "120906000018F502|1209060000008A02|12060B020|120906000018E302|1209060000128902|"
               "1209060000129702|1209060000128B02|120906000012AD02|120906000012BB02|120906000012AF02|"
               "1209060000158502|12090b020e000003|12090b020e000006|1209060500129a01|120906050012be01")
        << QStringLiteral("_RPM|RPM2|IDLE_AIR|INJECTION_TIME|INT1|INT2|AD1|AD11|AD2|AD3|AD33|AD4|MUL1|MUL1|"
                          "MUL2|MUL3|MUL1|MUL4|RPM3|UNK22|UNK23|UNK24|UNK25|UNK26|UNK29|UNK10|BATT|LAMD1|"
                          "LAMD2|_DKP|DKP_V|UBATT|MTEMP|AN_TEMP|__ZW|XQSOLL|_LMM|_LMM_V|SPEED|INT|ADD|MUL|"
                          "INT_2|ADD_2|MUL_2|_TEV|_DIS|_DIS2|_DIS3|_DIS4");
    // 106 rows over six telegrams. Names repeat, e.g. mw_lsh2 appears several times, so row names
    // are not unique keys.
    QTest::newRow("MSS54DS0_DATATABLE")
        << 106 << 0 << false << 106 << "2:11 5:68 7:27"
        << QStringLiteral("12050B06|12050B23|12050B03|12050B13|12050B02|12050B15")
        << QStringLiteral(
               "mw_add1|mw_add1|mw_add2|mw_add2|mw_avanos1_ist|mw_avanos2_ist|mw_avanos1_soll|mw_avanos2_"
               "soll|mw_aqrel|mw_dkist|mw_dksoll|mw_evanos1_ist|mw_evanos2_ist|mw_evanos1_soll|mw_evanos2_"
               "soll|mw_map_press|mw_map_volt|mw_rf_map|mw_rf_dkp|mw_fwg1|mw_fwg2|mw_lambda1|mw_lambda1|mw_"
               "lambda2|mw_lambda2|mw_lfr_ko|mw_lfr|mw_servo_ad|mw_hfm1_ad|mw_hfm2_ad|mw_tdme_ad|mw_dk2_ad|"
               "mw_tabg_ad|mw_dk1_ad|mw_pwg1_ad|mw_pwg2_ad|mw_uext1_ad|mw_uext2_ad|mw_pumg_ad|mw_tan_ad|mw_"
               "tmot_ad|mw_pwg1_ad|mw_gen_ad|mw_dk1_ad|mw_tka_ad|mw_ldp_ad|mw_ekp_ad|mw_lsv1|mw_lsv1|mw_lsv2|"
               "mw_lsv2|mw_lsh1|mw_lsh1|mw_lsh2|mw_lsh2|mw_lsh2|mw_lsh2|mw_lsh2|mw_lsh2|mw_ml|mw_mul1|mw_"
               "mul1|mw_mul2|mw_mul2|mw_n|mw_nmax|mw_n_ll_soll|mw_pumg_intern|mw_rf|mw_tabg|mw_tans|mw_ti1|"
               "mw_ti2|mw_ti3|mw_ti4|mw_ti5|mw_ti6|mw_ti7|mw_ti8|mw_ti_aus_ist|servo_i_ist|servo_i_soll|ll_"
               "abw|mw_tka|mw_tl|mw_tmot|mw_tnmax|mw_toel|mw_tumg|mw_tv_tev|mw_tz1|mw_tz2|mw_tz3|mw_tz4|mw_"
               "tz5|mw_tz6|mw_tz7|mw_tz8|mw_ubhr|mw_uext1|mw_uext2|mw_v|mw_v_can|mw_tev_cur|mw_tev_time|mw_"
               "vmax");
    // 77 rows: 11 + 39 + 27.
    QTest::newRow("MSS52DS0_DATATABLE")
        << 77 << 0 << false << 77 << "2:11 5:39 7:27"
        << QStringLiteral("12050B06|12050B23|12050B03|12050B13|12050B02|12050B15")
        << QStringLiteral(
               "mw_add1|mw_add1|mw_add2|mw_add2|mw_avanos1_ist|mw_avanos2_ist|mw_avanos1_soll|mw_avanos2_"
               "soll|mw_aqrel|mw_dkist|mw_dksoll|mw_evanos1_ist|mw_evanos2_ist|mw_evanos1_soll|mw_evanos2_"
               "soll|mw_fwg1|mw_fwg2|mw_lambda1|mw_lambda1|mw_lambda2|mw_lambda2|mw_lfr_ko|mw_lfr|mw_lsh1|mw_"
               "lsh1|mw_lsh2|mw_lsh2|mw_lsv1|mw_lsv1|mw_lsv2|mw_lsv2|mw_upwg1m|mw_ml|mw_mul1|mw_mul1|mw_mul2|"
               "mw_mul2|mw_n|mw_nmax|mw_n_ll_soll|mw_pumg_intern|mw_rf|mw_tabg|mw_tans|mw_ti1|mw_ti2|mw_ti3|"
               "mw_ti4|mw_ti5|mw_ti6|mw_ti7|mw_ti8|mw_ti_aus_ist|servo_i_ist|servo_i_soll|ll_abw|mw_tka|mw_"
               "tl|mw_tmot|mw_tnmax|mw_toel|mw_tumg|mw_tv_tev|mw_tz1|mw_tz2|mw_tz3|mw_tz4|mw_tz5|mw_tz6|mw_"
               "tz7|mw_tz8|mw_ubhr|mw_uext1|mw_uext2|mw_v|mw_v_can|mw_vmax");
    // Two rows more than MSS52DS0, mw_tev_cur and mw_tev_time, and only the type 5 count differs
    // (41 against 39).
    QTest::newRow("MSS52DS1_DATATABLE")
        << 79 << 0 << false << 79 << "2:11 5:41 7:27"
        << QStringLiteral("12050B06|12050B23|12050B03|12050B13|12050B02|12050B15")
        << QStringLiteral(
               "mw_add1|mw_add1|mw_add2|mw_add2|mw_avanos1_ist|mw_avanos2_ist|mw_avanos1_soll|mw_avanos2_"
               "soll|mw_aqrel|mw_dkist|mw_dksoll|mw_evanos1_ist|mw_evanos2_ist|mw_evanos1_soll|mw_evanos2_"
               "soll|mw_fwg1|mw_fwg2|mw_lambda1|mw_lambda1|mw_lambda2|mw_lambda2|mw_lfr_ko|mw_lfr|mw_lsh1|mw_"
               "lsh1|mw_lsh2|mw_lsh2|mw_lsv1|mw_lsv1|mw_lsv2|mw_lsv2|mw_upwg1m|mw_ml|mw_mul1|mw_mul1|mw_mul2|"
               "mw_mul2|mw_n|mw_nmax|mw_n_ll_soll|mw_pumg_intern|mw_rf|mw_tabg|mw_tans|mw_ti1|mw_ti2|mw_ti3|"
               "mw_ti4|mw_ti5|mw_ti6|mw_ti7|mw_ti8|mw_ti_aus_ist|servo_i_ist|servo_i_soll|ll_abw|mw_tka|mw_"
               "tl|mw_tmot|mw_tnmax|mw_toel|mw_tumg|mw_tv_tev|mw_tz1|mw_tz2|mw_tz3|mw_tz4|mw_tz5|mw_tz6|mw_"
               "tz7|mw_tz8|mw_ubhr|mw_uext1|mw_uext2|mw_v|mw_v_can|mw_tev_cur|mw_tev_time|mw_vmax");
    // 61 lines less 4 switched off give 57 rows (20 + 1 + 26 + 9 + 1).
    QTest::newRow("DM5212R5_DATATABLE")
        << 61 << 4 << false << 57 << "2:20 3:1 4:26 5:9 7:1"
        << QStringLiteral(
               "12050B03|12050B10|12090B020E000000|12090B020E000001|12090B020E000002|12090B020E000003|"
               "12090B020E000004|12090B020E000005|12090B020E000006|12090B020E000009|12090B020E00000A")
        << QStringLiteral(
               "ML|QSOL|TE1|TL|XFR2|IV|FRA|FRA2|FRA3|N10|DKPOT|ZWOUT|ZWOUT2|LAM1_HEIZ|TANS|TMOT|VFZ|XQASUM|"
               "UB|CO_COR|NSOL|TATE|UHVSAV|UHHSAV|TPSVKOF|TPSVKOF2|TLDPCTR|TPLDP|QAKO|QADP|LUTFI1|LUTFI2|"
               "LUTFI3|LUTFI4|LUTFI5|LUTFI6|LUTFI7|LUTFI8|LUTFI9|LUTFI10|LUTFI11|LUTFI12|ASA|ASB|ASC|ASD|ASE|"
               "ASF|ADC_HFM|ADC_DK|ADC_UBATT|ADC_TANS|ADC_TMOT|ADC_LS1VK|ADC_LS1HK|ADC_ISHZ1|ADC_ISHZ2");
    // Same rows as DM5212R5; each telegram starts 13 instead of 12.
    QTest::newRow("DM5212L5_DATATABLE")
        << 61 << 4 << false << 57 << "2:20 3:1 4:26 5:9 7:1"
        << QStringLiteral(
               "13050B03|13050B10|13090B020E000000|13090B020E000001|13090B020E000002|13090B020E000003|"
               "13090B020E000004|13090B020E000005|13090B020E000006|13090B020E000009|13090B020E00000A")
        << QStringLiteral(
               "ML|QSOL|TE1|TL|XFR2|IV|FRA|FRA2|FRA3|N10|DKPOT|ZWOUT|ZWOUT2|LAM1_HEIZ|TANS|TMOT|VFZ|XQASUM|"
               "UB|CO_COR|NSOL|TATE|UHVSAV|UHHSAV|TPSVKOF|TPSVKOF2|TLDPCTR|TPLDP|QAKO|QADP|LUTFI1|LUTFI2|"
               "LUTFI3|LUTFI4|LUTFI5|LUTFI6|LUTFI7|LUTFI8|LUTFI9|LUTFI10|LUTFI11|LUTFI12|ASA|ASB|ASC|ASD|ASE|"
               "ASF|ADC_HFM|ADC_DK|ADC_UBATT|ADC_TANS|ADC_TMOT|ADC_LS1VK|ADC_LS1HK|ADC_ISHZ1|ADC_ISHZ2");
    // 33 rows: 18 + 1 + 13 + 1.
    QTest::newRow("MS411DS1_DATATABLE")
        << 33 << 0 << false << 33 << "2:18 4:1 5:13 7:1"
        << QStringLiteral("12050B03|12090B020E000017|12090B020E000018|12090B020E000004|12090B020E000006|"
                          "12090B020E000001|12090B020E000002|1209060000DA3402|12050B91|1209060000E87305|"
                          "1209060000DA6307")
        << QStringLiteral(
               "N|VS|MAF_MES|TIA|cTCO|xIGA_1|TI_BANK_1|ISAPWM_IS|NW_POS|LAM_11|LAM_21|LSHPWM_UP_1|LSHPWM_UP_"
               "2|KNOCK_ADC1|KNOCK_ADC2|DKP_VOLT|LMM_VOLT|LAM1_VOLT|LAM2_VOLT|LMM|ADD1|ADD2|MUL1|MUL2|NW_POS|"
               "VANOS_EARLY|VANOS_LATE|KNOCK_1|KNOCK_2|KNOCK_3|KNOCK_4|KNOCK_5|KNOCK_6");
    // A header plus 206 rows. Telegrams ending in 0f and 0F count as two groups, and the trailing
    // bar again expects an empty last group.
    QTest::newRow("ME9K_NG4_DATATABLE")
        << 207 << 0 << true << 206 << "1:1 2:45 3:32 5:97 7:31"
        << QStringLiteral(
               "B812F10221C1|B812F103224000|B812F103224001|B812F103224003|B812F103224004|B812F103224005|"
               "B812F103224006|B812F103224008|B812F10322400B|B812F10322400C|B812F10322400D|B812F10322400E|"
               "B812F10322400f|B812F10322400F|B812F103224010|B812F103224011|B812F103224012|B812F103304101|"
               "B812F103304501|B812F103304601|B812F103304701|B812F103304801|B812F103304A01|B812F103304C01|"
               "B812F103304D01|B812F103304E01|B812F103304F01|B812F103305001|B812F103305101|B812F103305201|"
               "B812F103305C01|B812F103305D01|B812F103305E01|B812F103305F01|B812F103306901|B812F103306D01|"
               "B812F103306F01|B812F103307001|B812F10330A101|")
        << QStringLiteral(
               "KVA_KORR|TI_W|FR_W|FR2_W|VFZG|NMOT_W|NSOL|WNWI_0|WNWI_1|TANS|TMOT|ZWOUT|WDKBA|MSHFM_W|MIIST_"
               "W|UB|UPWG_W|TKA|RKRN_W_0|RKRN_W_1|RKRN_W_2|RKRN_W_3|RKRN_W_4|RKRN_W_5|RKRN_W_6|RKRN_W_7|"
               "DFMONITOR|LUTSFI1|LUTSFI2|LUTSFI3|LUTSFI4|LUTSFI5|LUTSFI6|LUTSFI7|LUTSFI8|B_FOR11|USVK|USVK2|"
               "RKAT|RKAT2|FRA|FRA2|TEDUB|TEDUB2|DYNLSU|DYNLSU2|LAMSONI|LAMSONI2|TATEIST|VSASPRI|VSASPRI2|"
               "VSESPRI|VSESPRI2|VSATV|VSATV2|VSETV|VSETV2|TAML|VSAADP|VSAADP2|VSEADP|VSEADP2|VSAADPFL0|"
               "VSAADPFL1|VSAADPFL2|VSAADPFL3|VSAADP2FL0|VSAADP2FL1|VSAADP2FL2|VSAADP2FL3|VSEADPFL0|"
               "VSEADPFL1|VSEADPFL2|VSEADPFL3|VSEADP2FL0|VSEADP2FL1|VSEADP2FL2|VSEADP2FL3|MSNDKO|FKMSDKA|"
               "FKMSDK|VVTSW|VVTIW|VVTTV|VVTES|VVTSW2|VVTIW2|VVTTV2|VVTES2|BKRDWS|DMVAD|DPS|DPSRAUS|FKMSVVT|"
               "FPRSTEP|LRNSTEP|MSNVVTO|NNW10|NNW11|NNW12|NNW20|NNW21|NNW22|NSOLFASTA|RL|RLSOL|TE|TE2|"
               "VVTSTATUS|WDKBAFASTA|WDKS|WPED|ZWIST|BMIL|DMLLRI|MIMIN|MDGEN|MDKO|DMRLLR|BFS|MDWAN|DWKR|DZWS|"
               "DFFGEN|TUMG|DMVADFS|DMVADKO|DLAHI|DLAHI2|RINH|RINH2|RKATS|DPSSOL|CO_POT|UPWG|MINHUB|GVIST|"
               "FTBR|FHO|FTVDK|MSNVVTOLL|VSE_SPRS|VSE2SPRS|VSA_SPRS|VSA2SPRS|BATMTPA|BATMTPK|EVHUBI|EVHUBI2|"
               "EVHUBS|BKH|BNSUB|BTE|DFSERESZ|DMVADFK|DMVADLL|EXWINKI|EXWINKI2|EXWINKS|B_FE|FKMSVVTA|FOFRESZ|"
               "MSDIF|TABGM|TNSE|OZRWPERM|OZRWKVB|OZPERMLOW|OZPERMEX|OZPERMOFF|OZKVBOG|OZPERMBOG|NADMTLL|"
               "NTGLM|NTKLM|NDIPFRO|NKFL|WTSG|USHK2|USHK2_14|UPWG1|UPWG2|USHK|USHK_14|WUB|UDKP2|UDKP1V|UDKP1|"
               "UHFM|WTMOT|WTANS|WTKA|UHSV|UHSV2|UHSH|UHSH2|WTOL|DISA|UDDSS|UDSU|DNLLMV|DNSACMV|DNSLBV|"
               "DNFSACMV|DNFSMV|ENDE");
    // Six type 5 rows; the last telegram groups the four words the solver test decodes.
    QTest::newRow("D73N57C0_DATATABLE")
        << 6 << 0 << false << 6 << "5:6"
        << QStringLiteral("8412F12C10076D|8412F12C101881|8412F12C10188107090500076D")
        << QStringLiteral("LADEDRUCK|DREHZAHL|DREH|AIR|INJ|BOOST");
    // 15 lines less 4 switched off leave 11 rows, the count ecudataFolderPicksTables expects.
    QTest::newRow("MRMA24_DATATABLE")
        << 15 << 4 << false << 11 << "2:11" << QStringLiteral("8212F321A1")
        << QStringLiteral(
               "BATT|MAF_MES|MAF_MES_RAW|TIA|TIA_RAW|cTCO|xIGA_1|TI_BANK_1|ISAPWM_IS|NW_POS|LAM_11");
}

void TestEcuDataTables::builtInTexts()
{
    QFETCH(int, lines);
    QFETCH(int, switchedOff);
    QFETCH(bool, columnNameLine);
    QFETCH(int, dataRows);
    QFETCH(QString, typeCounts);
    QFETCH(QString, telegrams);
    QFETCH(QString, names);

    // The data tag doubles as the key into builtInDataTables().
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    const QHash<QString, QString> texts = builtInDataTables();
    // 21 keys, one per data row above, so adding a built-in text without adding a row here breaks
    // this count.
    QCOMPARE(texts.size(), 21);
    QVERIFY(texts.contains(name));
    const QString text = texts.value(name);
    // Each text ends with a line feed. chopped(1) removes it before splitting, so the split has no
    // empty last line.
    QVERIFY(text.endsWith(u'\n'));
    const QStringList textLines = text.chopped(1).split(u'\n');
    QCOMPARE(textLines.size(), lines);
    // parseText drops these lines, so lines - switchedOff - header line = dataRows in every row
    // above.
    QCOMPARE(textLines.filter(QRegularExpression(QStringLiteral("^!!!"))).size(), switchedOff);
    // Every line, switched off or not, has exactly FieldCount cells (17, going by the warning in
    // textFormat).
    for (const QString &line : textLines)
        QCOMPARE(line.count(u'\t'), EcuDataTable::FieldCount - 1);

    // chopped(10) strips _DATATABLE, e.g. BMSS501_DATATABLE gives BMSS501.
    EcuDataTable table(name.chopped(10));
    table.parseText(text);
    QList<ResultInfoRow> rows = table.rows();
    // telegrams() lists each distinct telegram once, in the order of its first row.
    QStringList groups = table.telegrams();
    // A header line parses as an ordinary row, so it is removed from both lists before comparing.
    if (columnNameLine) {
        QCOMPARE(rows.first().name, QStringLiteral("NAME"));
        QCOMPARE(groups.first(), QStringLiteral("TELEGRAM"));
        rows.removeFirst();
        groups.removeFirst();
    }
    QCOMPARE(rows.size(), dataRows);
    QCOMPARE(groups, telegrams.split(u'|'));

    QStringList rowNames;
    // QMap keeps the type keys sorted as text, which fixes the order of typeCounts.
    QMap<QString, int> types;
    for (const ResultInfoRow &row : std::as_const(rows)) {
        rowNames << row.name;
        ++types[row.dataType];
    }
    QCOMPARE(rowNames, names.split(u'|'));
    QStringList counts;
    for (auto it = types.cbegin(); it != types.cend(); ++it)
        counts << it.key() + u':' + QString::number(it.value());
    QCOMPARE(counts.join(u' '), typeCounts);

    // Every row reads inside a reply the serial framing can carry.
    for (const ResultInfoRow &row : std::as_const(rows)) {
        bool ok = false;
        const int byte = row.byte.toInt(&ok);
        // The byte cell must read as a non-negative integer, and byte plus the type's width must
        // stay below 255. The row name is the failure message.
        QVERIFY2(ok && byte >= 0 && byte + EcuDataSolver::bytesOfType(row.dataType) < 255,
                 qPrintable(row.name));
    }
}

void TestEcuDataTables::me72KnockGroupSpansThreeRuns()
{
    // The knock rows share one telegram but sit in three separate runs of the text.
    const QString text = builtInDataTables().value(QStringLiteral("ME72KWP1_DATATABLE"));
    const QStringList lines = text.split(u'\n');
    QList<int> knockLines;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].section(u'\t', 1, 1) == u"B812F103224000")
            knockLines << i + 1;
    QList<int> expected;
    for (int l = 2; l <= 9; ++l)
        expected << l;
    for (int l = 24; l <= 39; ++l)
        expected << l;
    expected << 42;
    QCOMPARE(knockLines, expected);

    EcuDataTable table(QStringLiteral("ME72KWP1"));
    table.parseText(text);
    CJob job("ME72KWP1_SERIAL", "KLOPF");
    job.telegram = "B812F103224000";
    QList<ResultInfoRow> rows;
    // getResultsByTelegram gathers every row with the job's telegram across all three runs, in
    // text order.
    QVERIFY(table.getResultsByTelegram(job, rows));
    QCOMPARE(rows.size(), 25);
    // The first run gives the job names ZYL1_KLOPF to ZYL8_KLOPF in order.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(rows[i].jobName, QStringLiteral("ZYL%1_KLOPF").arg(i + 1));
    QCOMPARE(rows[8].name, lines[23].section(u'\t', 0, 0));
}

void TestEcuDataTables::completeTablesKeepTheirCells()
{
    // Cells are kept as written, with no trimming and no number conversion.
    const QHash<QString, QString> texts = builtInDataTables();
    EcuDataTable bms(QStringLiteral("BMSS501"));
    bms.parseText(texts.value(QStringLiteral("BMSS501_DATATABLE")));
    const ResultInfoRow dk = bms.rows().at(2);
    QCOMPARE(dk.name, QStringLiteral("DK_POTI"));
    // Byte and factor stay strings; the comma in 0,3922 is read as a number only by parseFactor.
    QCOMPARE(dk.byte, QStringLiteral("7"));
    QCOMPARE(dk.factA, QStringLiteral("0,3922"));
    QCOMPARE(dk.compuType, QStringLiteral("--"));
    // A range cell holding one space is kept, not emptied.
    QCOMPARE(dk.range, QStringLiteral(" "));
    QCOMPARE(dk.mask, QStringLiteral("0"));
    QCOMPARE(dk.jobName, QStringLiteral("STATUS_DK_POTI"));
    QCOMPARE(dk.lname, QStringLiteral("Throttle Position"));
    // A cell at the end of a line keeps its trailing space in the raw text.
    QVERIFY(texts.value(QStringLiteral("BMSS501_DATATABLE")).contains(u"Idle speed air need \n"));
    // Row 10 keeps the trailing space in its name.
    QCOMPARE(bms.rows().at(10).name, QStringLiteral("xEX_VAN "));
    QCOMPARE(bms.rows().at(14).name, QStringLiteral("AUSB"));
    // An empty meas cell parses to an empty string.
    QCOMPARE(bms.rows().at(14).meas, QString());

    EcuDataTable mrma(QStringLiteral("MRMA24"));
    mrma.parseText(texts.value(QStringLiteral("MRMA24_DATATABLE")));
    const ResultInfoRow ctco = mrma.rows().at(5);
    QCOMPARE(ctco.name, QStringLiteral("cTCO"));
    // MRMA24 writes its factors with points, unlike BMSS501's comma.
    QCOMPARE(ctco.factA, QStringLiteral("6.0278"));
    QCOMPARE(ctco.factB, QStringLiteral("302.78"));
    QCOMPARE(ctco.meas, QStringLiteral("mV"));
}

void TestEcuDataTables::textFormat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("warning");

    // Builds one tab-separated row of FieldCount + extra cells. Each cell is "0" except the name
    // and the telegram, so lname also reads "0", as textFormat checks.
    const auto row = [](const QString &name, int extra = 0) {
        QStringList f(EcuDataTable::FieldCount + extra, QStringLiteral("0"));
        f[0] = name;
        f[1] = QStringLiteral("12050B03");
        return f.join(u'\t');
    };
    // A blank line ends the table, so E after it is never read. B's CRLF ending still yields a
    // row.
    QTest::newRow("empty line ends the table")
        << row("A") + "\n" + row("B") + "\r\n" + row("C") + "\n" + row("D") + "\n\n" + row("E") + "\n"
        << QStringList{"A", "B", "C", "D"} << QString();
    // Only a three-bang prefix switches a row off; !!C with two bangs and x_B are kept.
    QTest::newRow("switched-off rows") << row("!!!A") + "\n" + row("x_B") + "\n" + row("!!C") + "\n"
                                       << QStringList{"x_B", "!!C"} << QString();
    // FieldCount + 2 = 19 cells: the row is kept, and the warning names the count and the row.
    QTest::newRow("long row keeps 17 fields") << row("A", 2) + "\n"
                                              << QStringList{"A"} << QStringLiteral("size 19,A");
    // Three cells are too few, so the row is dropped with a warning and parsing goes on to C.
    QTest::newRow("short row is dropped")
        << row("A") + "\n" + QStringLiteral("B\t12050B03\t3") + "\n" + row("C") + "\n"
        << QStringList{"A", "C"} << QStringLiteral("size 3,B");
    // The last line needs no line feed, and the spaces around the name are kept.
    QTest::newRow("no final line feed") << row(" A ") << QStringList{" A "} << QString();
}

void TestEcuDataTables::textFormat()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(QString, warning);

    // The capture must exist before parseText so the parse warnings are counted.
    LogCapture log("datatable");
    EcuDataTable table(QStringLiteral("T"));
    table.parseText(text);
    QStringList got;
    for (const ResultInfoRow &row : table.rows()) {
        got << row.name;
        // Every row built in textFormat_data holds "0" in all other cells, so lname is "0" in each
        // parsed row.
        QCOMPARE(row.lname, QStringLiteral("0"));
    }
    QCOMPARE(got, names);
    // Each warning is logged once: the prefix below, then size, the cell count and the row name.
    if (!warning.isEmpty())
        QCOMPARE(log.matching(QStringLiteral("resultrow columns count NOT 17 !!!!!!!!!!: ") + warning).size(),
                 1);
}

void TestEcuDataTables::lookupIsExact()
{
    const QString text = builtInDataTables().value(QStringLiteral("DM338DS0_DATATABLE"));
    EcuDataTable table(QStringLiteral("DM338DS0"));
    table.parseText(text);
    QList<ResultInfoRow> rows;
    CJob job("DM338DS0_SERIAL", "J");
    // The table lists this telegram in lower case, so this first lookup succeeds.
    job.telegram = "12090b020e000003";
    QVERIFY(table.getResultsByTelegram(job, rows));
    // Kept so the check below can show that failed lookups leave rows as they were.
    const qsizetype found = rows.size();
    QVERIFY(found > 0);

    LogCapture log("datatable");
    job.telegram = "12090B020E000003"; // written in upper case: another telegram
    // Matching is exact, so upper case hex is a different telegram and is not found.
    QVERIFY(!table.getResultsByTelegram(job, rows));
    // A trailing space also prevents a match.
    job.telegram = "12050B03 ";
    QVERIFY(!table.getResultsByTelegram(job, rows));
    // A miss adds nothing and does not clear rows.
    QCOMPARE(rows.size(), found);
    // Only the upper case miss is counted. The message repeats the telegram as it was given.
    QCOMPARE(log.matching(QStringLiteral("job telegram:12090B020E000003 NOT FOUND from table")).size(), 1);
}

void TestEcuDataTables::ecudataFolderPicksTables()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The tables are placed under the working directory, so it is switched to an empty temporary
    // directory. The guard restores it even when a check fails.
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    auto restore = qScopeGuard([&] { QDir::setCurrent(oldCwd); });

    {
        EcuDataSolver none;
        // A missing folder is not an error: loadTables returns true and no tables load.
        QVERIFY(none.loadTables()); // no "ecudata" folder
        QVERIFY(none.tables().isEmpty());
    }

    // Each entry tests one naming rule: suffix case, a .txt ending, an empty prefix, text after
    // the suffix, and no suffix at all. File contents play no part; rows come from the built-in
    // texts.
    for (const char *entry :
         {"MRMA24_DATATABLE", "mrma24_DATATABLE.txt", "_DATATABLE", "bmss501_datatable",
          "MSS54DS0_DATATABLE_datatable", "ME72KWP1_datatable", "D73N57C0_DATATABLE.txt", "notes.txt"})
        QVERIFY(TestUtil::writeFile(dir.filePath(QStringLiteral("ecudata/") + entry), "ignored\n"));
    // A directory with a matching name is picked up like a file, which gives MS410DS1 its 31
    // built-in rows.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("ecudata/MS410DS1_DATATABLE")));

    LogCapture log("datatable");
    EcuDataSolver solver;
    QVERIFY(solver.loadTables());
    QStringList keys = solver.tables().keys();
    keys.sort();
    // The pattern ignores letter case; the key needs the suffix in capitals.
    QCOMPARE(keys, (QStringList{"D73N57C0", "MRMA24", "MS410DS1", "MSS54DS0", "mrma24"}));
    // Keys that match a built-in text get its rows: 11, 6 and 31.
    QCOMPARE(solver.tables().value("MRMA24")->rows().size(), 11);
    QCOMPARE(solver.tables().value("D73N57C0")->rows().size(), 6);
    QCOMPARE(solver.tables().value("MS410DS1")->rows().size(), 31);
    // mrma24 and MSS54DS0 still get a table, but it has no rows.
    QVERIFY(solver.tables().value("mrma24")->rows().isEmpty());
    QVERIFY(solver.tables().value("MSS54DS0")->rows().isEmpty());
    // The log names the entry without its .txt ending.
    QCOMPARE(log.matching(QStringLiteral("table not found: mrma24_DATATABLE")).size(), 1);
    // Each table is a QObject child of the solver.
    QCOMPARE(solver.tables().value("MRMA24")->parent(), &solver);

    CJob job("ME72KWP1_SERIAL", "J");
    // No ME72KWP1 entry was written, so the solver has no table for it even though a built-in text
    // exists.
    QCOMPARE(solver.getEcuDataTable(job), nullptr);
    job.ecu = "MRMA24_SERIAL";
    QCOMPARE(solver.getEcuDataTable(job), solver.tables().value("MRMA24"));
    // A repeated _SERIAL still resolves to MRMA24.
    job.ecu = "MRMA24_SERIAL_SERIAL";
    QCOMPARE(solver.getEcuDataTable(job), solver.tables().value("MRMA24"));
    // A lower case suffix finds no table.
    job.ecu = "MRMA24_serial";
    QCOMPARE(solver.getEcuDataTable(job), nullptr);
}

void TestEcuDataTables::registryIsBuiltAgainAfterRelease()
{
    // Copies the texts before the registry is destroyed.
    const QHash<QString, QString> before = builtInDataTables();
    destroyBuiltInDataTables();
    // The copy survives the destroy call with all 21 texts.
    QCOMPARE(before.size(), 21); // a copy taken earlier stays usable
    // The next call builds the registry again, with contents equal to the earlier copy.
    const QHash<QString, QString> after = builtInDataTables();
    QCOMPARE(after, before);
}

QTEST_GUILESS_MAIN(TestEcuDataTables)
#include "tst_ecudatatables.moc"
