-- The demo school's booking platform account. The address points to a reserved example host;
-- scripts/demo points it at its local demo platform (tools/demo_platform) and sets the
-- password (EcommercePassword) itself, as it sets the shop's: demo data holds no password.

INSERT INTO app_settings (section, ident, val) VALUES ('ONLINE_SHOP', 'EcommerceURL', 'https://platform.skischule-sonnberg.example/interfaces');
INSERT INTO app_settings (section, ident, val) VALUES ('ONLINE_SHOP', 'EcommerceUsername', 'skischule-sonnberg');
