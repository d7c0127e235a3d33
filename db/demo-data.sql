/*
  Demo rows for the local stock database, matching the delivery notes in
  samples/. Written in UTF-8; scripts/create-db.sh runs it with the
  connection character set UTF8, and the engine stores the texts as
  windows-1252. The configs row names folders of a workspace and is added by
  scripts/make-workspace.sh.
*/

/* Articles. AMOX1G has a price with more than four decimals and FURO40 one
   that lies halfway between two ten-thousandths. */
INSERT INTO stock (ITEM, DESCR1, DESCR2, CATEGORY, SUBCAT1, SUPPLIER, BARCODE1, SALESCURRID, PACK, BCOSTLC, PRICEA, PRICEB)
  VALUES ('PARA500', 'Paracétamol 500 mg comprimé', 'Boîte de 16', 'Antalgiques', 'Oral', 'UNIPHARM', '3400935955838', 1, 16, 0.0185, 0.0213, 0.0213);
INSERT INTO stock (ITEM, DESCR1, DESCR2, CATEGORY, SUBCAT1, SUPPLIER, BARCODE1, SALESCURRID, PACK, BCOSTLC, PRICEA, PRICEB)
  VALUES ('AMOX1G', 'Amoxicilline 1 g comprimé dispersible', 'Boîte de 14', 'Anti-infectieux', 'Oral', 'UNIPHARM', '3400933989460', 1, 14, 0.15, 0.184567, 0.19);
INSERT INTO stock (ITEM, DESCR1, DESCR2, CATEGORY, SUBCAT1, SUPPLIER, BARCODE1, SALESCURRID, PACK, BCOSTLC, PRICEA, PRICEB)
  VALUES ('ENOX4000', 'Énoxaparine 4000 UI/0,4 ml seringue', 'Boîte de 10', 'Anticoagulants', 'Injectable', 'SANOFRA', '3400935623997', 1, 10, 2.9, 3.125, 3.2);
INSERT INTO stock (ITEM, DESCR1, DESCR2, CATEGORY, SUBCAT1, SUPPLIER, BARCODE1, SALESCURRID, PACK, BCOSTLC, PRICEA, PRICEB)
  VALUES ('NACL09-100', 'Chlorure de sodium 0,9 % 100 ml', 'Poche', 'Solutés', 'Injectable', 'BBRAUN', '3400891234567', 1, 1, 0.8, 0.95, 0.95);
INSERT INTO stock (ITEM, DESCR1, DESCR2, CATEGORY, SUBCAT1, SUPPLIER, BARCODE1, SALESCURRID, PACK, BCOSTLC, PRICEA, PRICEB)
  VALUES ('FURO40', 'Furosémide 40 mg comprimé', 'Boîte de 30', 'Diurétiques', 'Oral', 'UNIPHARM', '3400930012345', 1, 30, 0.025, 0.03125, 0.035);
INSERT INTO stock (ITEM, DESCR1, DESCR2, CATEGORY, SUBCAT1, SUPPLIER, BARCODE1, SALESCURRID, PACK, BCOSTLC, PRICEA, PRICEB)
  VALUES ('MORPH10', 'Morphine 10 mg/1 ml ampoule', 'Boîte de 10', 'Stupéfiants', 'Injectable', 'COOPER', '3400931122334', 1, 10, 0.62, 0.7, 0.7);

/* Receiving units: NOTE is the name a delivery note gives the unit. */
INSERT INTO job (ID, JOB, NOTE, BUGETINCOM, BUDGETEXP, PERC, STARTDATE, ENDDATE)
  VALUES (101, 'MSU', 'MSU', 0, 25000, 0, '2024-01-01 00:00:00', '2024-12-31 23:59:59');
INSERT INTO job (ID, JOB, NOTE, BUGETINCOM, BUDGETEXP, PERC, STARTDATE, ENDDATE)
  VALUES (102, 'CARDIO-B', 'Cardiologie B', 0, 18000, 0, '2024-01-01 00:00:00', '2024-12-31 23:59:59');
INSERT INTO job (ID, JOB, NOTE, BUGETINCOM, BUDGETEXP, PERC, STARTDATE, ENDDATE)
  VALUES (103, 'PEDIA', 'Pédiatrie', 0, 12000, 0, '2024-01-01 00:00:00', '2024-12-31 23:59:59');
INSERT INTO job (ID, JOB, NOTE, BUGETINCOM, BUDGETEXP, PERC, STARTDATE, ENDDATE)
  VALUES (104, 'URG', 'Urgences', 0, 30000, 0, '2024-01-01 00:00:00', '2024-12-31 23:59:59');

/* Sites: TEL is the name used in delivery notes, ID the site code. */
INSERT INTO allstock (ID, SITE, STACTIVE, TEL, MYCHECK) VALUES ('DRG', 'Pharmacie centrale', 'True', 'DRG', 1);
INSERT INTO allstock (ID, SITE, STACTIVE, TEL, MYCHECK) VALUES ('MSU', 'Pharmacie satellite MSU', 'True', 'MSU', 1);
INSERT INTO allstock (ID, SITE, STACTIVE, TEL, MYCHECK) VALUES ('CAR', 'Cardiologie B', 'True', 'Cardiologie B', 0);
INSERT INTO allstock (ID, SITE, STACTIVE, TEL, MYCHECK) VALUES ('PED', 'Pédiatrie', 'True', 'Pédiatrie', 0);
INSERT INTO allstock (ID, SITE, STACTIVE, TEL, MYCHECK) VALUES ('URG', 'Urgences', 'True', 'Urgences', 0);
INSERT INTO allstock (ID, SITE, STACTIVE, TEL, MYCHECK) VALUES ('PUS', 'Pharmacie site Sud', 'False', 'PUI Sud', 1);

/* Stock lines by lot: some carry the lot alone, some the expiry date and the
   lot written DD-MM-YY/LOT. */
INSERT INTO SITES (SITE, ITEM, STTYPE, QTY) VALUES ('DRG', 'PARA500', 'L2301A', 480);
INSERT INTO SITES (SITE, ITEM, STTYPE, QTY) VALUES ('DRG', 'PARA500', '31-01-25/L2301A', 480);
INSERT INTO SITES (SITE, ITEM, STTYPE, QTY) VALUES ('DRG', 'AMOX1G', '30-06-25/A7781', 140);
INSERT INTO SITES (SITE, ITEM, STTYPE, QTY) VALUES ('DRG', 'ENOX4000', 'E40K-2209', 60);
INSERT INTO SITES (SITE, ITEM, STTYPE, QTY) VALUES ('MSU', 'NACL09-100', '28-02-26/S0915', 200);
INSERT INTO SITES (SITE, ITEM, STTYPE, QTY) VALUES ('DRG', 'MORPH10', 'MO2311', 30);

COMMIT;
