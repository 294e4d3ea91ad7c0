-- Demo school settings. Addresses point to reserved example hosts, and no
-- password or token is filled in.

INSERT INTO app_settings (section, ident, val) VALUES ('ANSCHRIFT', 'ssName', 'Skischule Sonnberg');
INSERT INTO app_settings (section, ident, val) VALUES ('ANSCHRIFT', 'ssAdresse', 'Dorfplatz 3');
INSERT INTO app_settings (section, ident, val) VALUES ('ANSCHRIFT', 'ssPlz', '6384');
INSERT INTO app_settings (section, ident, val) VALUES ('ANSCHRIFT', 'ssOrt', 'Sonnberg');
INSERT INTO app_settings (section, ident, val) VALUES ('ANSCHRIFT', 'ssTelefon', '+43 5352 12345');
INSERT INTO app_settings (section, ident, val) VALUES ('ANSCHRIFT', 'areaCode', '43');
INSERT INTO app_settings (section, ident, val) VALUES ('ANSCHRIFT', 'mainCurrency', 'EUR');

INSERT INTO app_settings (section, ident, val) VALUES ('EMAIL', 'MailSender', 'info@skischule-sonnberg.example');

INSERT INTO app_settings (section, ident, val) VALUES ('ONLINE_SHOP', 'ShopDomain', 'https://shop.skischule-sonnberg.example/');
INSERT INTO app_settings (section, ident, val) VALUES ('ONLINE_SHOP', 'userInterface', 'ov_import');
INSERT INTO app_settings (section, ident, val) VALUES ('ONLINE_SHOP', 'paramsImportOrders', 'for_ov_skischule=true&ov_import_version=%s');
INSERT INTO app_settings (section, ident, val) VALUES ('ONLINE_SHOP', 'ECommerceKadenzosExportDefaultLanguage', 'DE');
INSERT INTO app_settings (section, ident, val) VALUES ('ONLINE_SHOP', 'EcommerceKadenzosExportJournal', '0');
INSERT INTO app_settings (section, ident, val) VALUES ('ONLINE_SHOP', 'EcommerceKadenzosExportParticipant', '0');

INSERT INTO app_settings (section, ident, val) VALUES ('EXPORT', 'manualCSVExport', '0');

INSERT INTO app_settings (section, ident, val) VALUES ('OPTIONEN_VERKAUF', 'dynamicPricing', '0');
INSERT INTO app_settings (section, ident, val) VALUES ('OPTIONEN_VERKAUF', 'dynamicPricingMode', '1');

INSERT INTO app_settings (section, ident, val) VALUES ('SWISSSNOWSPORTS', 'exportSwissSnowsports', '0');

-- Redeemed credit vouchers are booked on the "Gutschrift" course type.
INSERT INTO app_settings (section, ident, val) VALUES ('FREMDSCHLUESSEL', 'GUTSCHRIFT', '5');
